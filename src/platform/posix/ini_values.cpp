// A small reader of ini files with the profile reader's rules: sections and keys compare
// ignoring case, values are trimmed, the leading integer counts, a missing value is the default.
#include "platform/ini_values.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/posix/native_path.h"

namespace sable {
namespace {

// Looks up one integer in an ini file, reading the file line by line on each call and keeping
// nothing between calls. ReadIniInt tracks whether the current section is the wanted one, and the
// first matching key found there decides the result. Trim cleans up each piece of text,
// SameIgnoringCase compares section names and keys, and LeadingInteger turns the value into a
// number.
std::string Trim(const std::string& s) {
  const char* space = " \t\r\n\f\v";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(space);
  return s.substr(first, last - first + 1);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; the bytes of other UTF-8 characters must match exactly.
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The integer at the start of text: optional sign, optional 0x / 0o / 0b base, digits.
int32_t LeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  // A base needs its letter: "0x1F" gives 31, while "010" stays decimal and gives 10.
  if (i + 1 < text.size() && text[i] == '0') {
    const char b = text[i + 1];
    if (b == 'x' || b == 'X') base = 16;
    else if (b == 'o' || b == 'O') base = 8;
    else if (b == 'b' || b == 'B') base = 2;
    if (base != 10) i += 2;
  }
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else break;
    // Letters a to f count as digits up to here, so this check is what ends "12abc" at 12 in base
    // 10.
    if (digit >= base) break;
    value = value * base + digit;  // wraps like the 32-bit reader does
  }
  // Negating while unsigned avoids signed overflow, so "-2147483648" comes out right. Text without
  // digits gives 0.
  return static_cast<int32_t>(negative ? 0u - value : value);
}

}  // namespace

int32_t ReadIniInt(const WString& path, WStringView section, WStringView key, int32_t defaultValue) {
  std::ifstream file(NativePath(path), std::ios::binary);
  if (!file) return defaultValue;
  const std::string wantedSection = WideToUtf8(section);
  const std::string wantedKey = WideToUtf8(key);
  bool inSection = false;
  std::string line;
  while (std::getline(file, line)) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed[0] == '[') {
      const size_t close = trimmed.find(']');
      const std::string name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // Set afresh at each header, so a later section with the same name is searched too.
      inSection = SameIgnoringCase(name, wantedSection);
      continue;
    }
    if (!inSection) continue;
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos || !SameIgnoringCase(Trim(trimmed.substr(0, equals)), wantedKey)) continue;
    std::string value = Trim(trimmed.substr(equals + 1));
    // One matching pair of quotes is taken off, so '42' in quotes reads as 42.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    // An empty value counts as missing, but a word such as "abc" gives 0 and not the default.
    return value.empty() ? defaultValue : LeadingInteger(value);
  }
  return defaultValue;
}

}  // namespace sable
