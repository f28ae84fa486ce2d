#pragma once

// URLs may carry secrets: user:password@ and query tokens. Every URL that
// reaches the trace, the process log or a status goes through redactURL.

#include <string>
#include <string_view>

namespace radio {

// The URL without its user information, query and fragment. Text that does
// not parse as a URL is cut at the first "?" or "#", and anything up to an
// "@" after the scheme's "//" is dropped.
std::string redactURL(std::string_view url);

// An error text with every URL in it redacted (libraries quote the URL they
// failed on).
std::string redactText(std::string_view text);

}  // namespace radio
