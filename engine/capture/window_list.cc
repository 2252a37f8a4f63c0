// Choosing a window by its id or its title.
#include "capture/window_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace talvor {
namespace vexa {
namespace rtc {

// Turns what a user typed into one window of a list that has already been gathered. ChooseWindow
// tries the text as an id through ParseWindowId, then as a whole title, then as part of a title,
// and copies the fitting entry into `chosen`. Only the last step insists on a single match. A
// failed choice leaves `chosen` alone and sets `error`, where WindowText names the candidates.
bool ParseWindowId(const std::string& text, uint64_t* id) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // 20 digits is the length of 18446744073709551615, the largest 64-bit value; a larger number of
  // that length is caught by errno after strtoull.
  if (digits.empty() || digits.size() > 20) return false;
  for (const char c : digits) {
    const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                        : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(digits.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == nullptr || *end != '\0' || value == 0) return false;
  *id = value;
  return true;
}

std::string WindowText(const WindowInfo& window) {
  char id[32];
  std::snprintf(id, sizeof(id), "0x%llx", static_cast<unsigned long long>(window.id));
  return std::string(id) + " \"" + window.title + "\"";
}

bool ChooseWindow(const std::vector<WindowInfo>& windows, const std::string& wanted,
                  WindowInfo* chosen, std::string* error) {
  if (wanted.empty()) {
    *error = "no window named";
    return false;
  }
  uint64_t id = 0;
  // A text of digits may still be a title: when no window has that id, the title steps below get
  // their turn.
  if (ParseWindowId(wanted, &id)) {
    for (const WindowInfo& window : windows) {
      if (window.id == id) {
        *chosen = window;
        return true;
      }
    }
  }
  for (const WindowInfo& window : windows) {
    if (window.title == wanted) {
      *chosen = window;
      return true;
    }
  }
  std::vector<const WindowInfo*> partial;
  for (const WindowInfo& window : windows) {
    if (window.title.find(wanted) != std::string::npos) partial.push_back(&window);
  }
  if (partial.size() == 1) {
    *chosen = *partial[0];
    return true;
  }
  if (partial.empty()) {
    *error = "no window \"" + wanted + "\" is shown";
    return false;
  }
  *error = std::to_string(partial.size()) + " windows have \"" + wanted + "\" in their titles:";
  for (const WindowInfo* window : partial) *error += " " + WindowText(*window);
  return false;
}

}  // namespace rtc
}  // namespace vexa
}  // namespace talvor
