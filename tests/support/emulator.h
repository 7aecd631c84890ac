// The command line that starts a program under test. In a cross build (arm64) the tests
// themselves run under qemu-user, and so must the programs they start: the build gives
// the emulator's words (LRIT_TEST_EMULATOR, "/usr/bin/qemu-aarch64 -L /"), which go in
// front of the program. No binfmt_misc is needed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace lrit_test {

// The emulator's words, none in a native build.
inline std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
#ifdef LRIT_TEST_EMULATOR
  std::istringstream in(LRIT_TEST_EMULATOR);
  for (std::string word; in >> word;) words.push_back(word);
#endif
  return words;
}

// `program` and its `arguments`, behind the emulator where there is one: the first word
// is what to execute.
inline std::vector<std::string> Command(const std::string& program,
                                        const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> command = EmulatorWords();
  command.push_back(program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

}  // namespace lrit_test
