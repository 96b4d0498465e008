#pragma once
// The one JSON writer of the program's reports (the check's --json, the inspector's): a string of
// UTF-8 text as a JSON string literal; numbers and the structure are written by the callers.
#include <string>
#include <string_view>

// text between quotes, with the quote, the backslash and every control character escaped; the
// rest, UTF-8 included, kept as it is. Text that is not UTF-8 (a name typed in a code page) is
// taken byte for byte as Latin-1, as the messages take it, so that the JSON stays valid.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);
