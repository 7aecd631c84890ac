// Where a product goes below the products folder: the layout template of products_config
// filled in from the product's identity.
#pragma once

#include <string>

#include "common/status.h"
#include "products/identify.h"

namespace lrit::products {

// Templates: literal text and fields in braces, "{name}", "{name:argument}", each with
// filters after it: "{region:long|lower}". Fields: those of products_config::layout, and
//   {region:long}      "Full Disk", "Mesoscale 1", "CONUS", ...
//   {time:STRFTIME}    the product's UTC time through strftime ("{time:%Y%m%dT%H%MZ}")
//   {awips}            a NWS text's AWIPS identifier ("FFWMOB"; "unknown" for others)
//   {handler}          the handler's name
// Filters: |lower, |upper. A field's value is made one safe file name (SafeFileName);
// '/' in the template's own text makes folders.

// The long name of a region as products name it ("fd" -> "Full Disk").
std::string RegionLongName(const std::string& region);

// Checks a layout template: every "{field}" one that ExpandLayout knows, braces paired,
// and a name left at the end. Says what is wrong.
Status CheckLayout(const std::string& layout);

// The template filled in, as a path relative to the products folder ('/'-separated). Each
// part goes through SafeFileName, and empty parts, "." and ".." are left out, so that no
// header and no template leads outside the folder.
std::string ExpandLayout(const std::string& layout, const product_identity& id,
                         const std::string& ext);

// Checks a handler's name template: as CheckLayout, and its own text must not lead out
// of the products folder (no leading '/', no "." or ".." folder, no empty name at the end).
Status CheckNameTemplate(const std::string& name_template);

// A handler's name template filled in ('/'-separated, relative to the products folder,
// without extension). Fails when the template is not one CheckNameTemplate takes or the
// name would lead out of the folder or is longer than kMaxTemplatePath.
constexpr size_t kMaxTemplatePath = 1024;
Result<std::string> ExpandNameTemplate(const std::string& name_template, const product_identity& id);

}  // namespace lrit::products
