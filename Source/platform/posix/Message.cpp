#include "platform/Message.h"

#include <cstdio>

namespace Platform {

void ShowMessage(const std::string& utf8Text, const std::string&, bool isError) {
  // One line: line breaks inside the text would split it for scripts that read the output.
  std::string line = utf8Text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  FILE* out = isError ? stderr : stdout;
  std::fputs(line.c_str(), out);
  std::fputc('\n', out);
  std::fflush(out);
}

void WriteText(const std::string& utf8Text, bool toError) {
  FILE* out = toError ? stderr : stdout;
  std::fwrite(utf8Text.data(), 1, utf8Text.size(), out);
  std::fflush(out);
}

}  // namespace Platform
