#pragma once

#include <string>

namespace dvd {

// The ISO 639-2/T code of an ISO 639-1 code, as an IFO stores a stream's language ("en":
// "eng", "fr": "fra", "de": "deu"), upper or lower case; empty for a code no language has.
std::string language_three_letters(const std::string& two);

}  // namespace dvd
