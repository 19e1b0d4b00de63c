// Making the table of number kinds (NomvexKinds.dat's text) from
// libphonenumber's metadata and geocoding data for Japan.
#pragma once

#include <string>

namespace nomvex::tools {

// Reads the <territory id="JP"> metadata and the geocoding file ("81PREFIX|
// area" a line) and writes the table text: for each kind the program names,
// the prefixes of its numbers with their whole length, a fixed line's with
// its area.  0 or 1 after a message on standard error.
int GenerateKinds(const std::string& release, const std::string& metadata_path,
                  const std::string& geocoding_path, const std::string& out_path);

}  // namespace nomvex::tools
