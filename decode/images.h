// --images DIR: the decoded image files as PNGs while the run goes on. Each completed file
// is read back from the output folder by the same assembler lrit-image uses; an image is
// written as soon as its segments are all in, and the rest at the end of the run with
// their missing rows black.
#pragma once

// Creates `dir` (with its parents) for the PNGs and starts taking files. False, with a
// message, when it cannot be made or this build cannot write images.
bool StartImages(const char* dir);

// Installed as file output's done hook: takes the file `name` from the output folder and
// writes the images it completes.
void ImageFileDone(int vc, const char* name);

// At the end of the run, after the last file was closed: writes every image still
// waiting for segments. Returns false when a file could not be read or an image not
// written during the run.
bool FinishImages();
