// Choosing a backend by URL, masking passwords, and the time texts the rows carry.
#include "host/station/results_store.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "host/station/results_backends.h"

namespace sable::station {
namespace {

// Turns the --db text into an open store and supplies texts that go with it. OpenResultsStore
// looks at the scheme and hands over to the PostgreSQL or SQLite opener; a text without a scheme
// is taken as an SQLite path. Messages that quote the URL mask it with MaskedStoreUrl, while
// WithoutStorePassword cleans text that came from elsewhere; both rely on PasswordRanges.
// UtcNowText and NormaliseTimeText produce the same fixed-width form, so comparing as text
// compares in time.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Civil date of a count of days since 1970-01-01 (proleptic Gregorian), without the C
// library's gmtime, which is not thread-safe.
void CivilFromDays(int64_t days, int& year, unsigned& month, unsigned& day) {
  // Counts from 1 March of year 0, so that a leap day ends its year. Day 0 becomes 719468: era 4,
  // doe 135080, yoe 369, doy 306, mp 10, hence 1 January of 1600 + 369 + 1 = 1970.
  days += 719468;
  // Division truncates towards zero, so a negative count is shifted first to round down, which
  // keeps doe within 0 to 146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

bool Digits(const std::string& text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<ResultsStore> OpenResultsStore(const std::string& url, std::string& error, bool create) {
  if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://")) return OpenPostgresStore(url, create, error);
  std::string path = StartsWith(url, "sqlite:") ? url.substr(7) : url;
  if (path.empty()) {
    error = "--db " + MaskedStoreUrl(url) + ": no database file named; write sqlite:PATH or postgresql://...";
    return nullptr;
  }
  // Whatever scheme is left here is refused rather than taken as a file name.
  if (path.find("://") != std::string::npos) {
    error = "--db " + MaskedStoreUrl(url) + ": unknown kind of database; write sqlite:PATH or postgresql://...";
    return nullptr;
  }
  return OpenSqliteStore(path, create, error);
}

namespace {

// Where the passwords of a postgresql:// URI lie in it, in order and apart: user:PASSWORD@ in the
// authority (which ends at the first '/', '?' or '#'), and every password=... parameter.
std::vector<std::pair<size_t, size_t>> PasswordRanges(const std::string& url) {
  std::vector<std::pair<size_t, size_t>> ranges;
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    const size_t begin = scheme + 3;
    size_t end = url.find_first_of("/?#", begin);
    if (end == std::string::npos) end = url.size();
    // The last @ of the authority ends the password, so one that contains @ is covered whole. In
    // h:5432/db there is no @, so the port is not taken for a password.
    const size_t at = url.rfind('@', end);
    if (at != std::string::npos && at >= begin) {
      const size_t colon = url.find(':', begin);
      if (colon != std::string::npos && colon < at) ranges.emplace_back(colon + 1, at);
    }
  }
  for (size_t at = url.find("password="); at != std::string::npos; at = url.find("password=", at + 1)) {
    const size_t begin = at + 9;
    size_t end = url.find_first_of("&# ", begin);
    if (end == std::string::npos) end = url.size();
    // A match inside a range already listed is skipped, because MaskedStoreUrl needs ranges that
    // do not overlap.
    if (ranges.empty() || begin >= ranges.back().second) ranges.emplace_back(begin, end);
  }
  return ranges;
}

// A % without two hex digits after it is copied as it stands; p%40w gives p@w.
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::string MaskedStoreUrl(const std::string& url) {
  std::string masked = url;
  const std::vector<std::pair<size_t, size_t>> ranges = PasswordRanges(url);
  // Replaces from the back, because *** may differ in length from the password and would shift the
  // offsets of later ranges.
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
    masked.replace(range->first, range->second - range->first, "***");
  }
  return masked;
}

std::string WithoutStorePassword(std::string text, const std::string& url) {
  for (const auto& [begin, end] : PasswordRanges(url)) {
    const std::string password = url.substr(begin, end - begin);
    // The text may quote the password as the URL writes it or decoded, so both forms are sought.
    for (const std::string& form : {password, PercentDecoded(password)}) {
      if (form.empty()) continue;
      // Stepping 3 on passes the inserted ***; otherwise a password of asterisks would match its
      // own replacement without end.
      for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) {
        text.replace(at, form.size(), "***");
      }
    }
  }
  return text;
}

std::string NoResultsYetMessage(const std::string& name) {
  return "the results database " + name + " holds no results yet (a station makes them)";
}

std::string SchemaVersionMessage(const std::string& name, int found) {
  return "the results database " + name + " has schema version " + std::to_string(found) + "; this sable reads " +
         std::to_string(kSchemaVersion) + ": use a newer sable or another database";
}

std::string UtcNowText() {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Rounds down for times before 1970 as well: -1 ms gives day -1 and 86399999 ms within it, not
  // day 0 with a negative rest.
  const int64_t days = (ms >= 0 ? ms : ms - 86399999) / 86400000;
  const int64_t inDay = ms - days * 86400000;
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days, year, month, day);
  char text[80];
  std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year, month, day,
                static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                static_cast<int>(inDay / 1000 % 60), static_cast<int>(inDay % 1000));
  return text;
}

// Takes a date alone or with a time to the minute, second or millisecond, and fills up the rest
// with zeros: "1999-05-01 08:30" gives "1999-05-01T08:30:00.000Z". On false, normalised is left
// untouched.
bool NormaliseTimeText(const std::string& text, std::string& normalised) {
  std::string t = text;
  if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.pop_back();
  if (t.size() > 10 && (t[10] == ' ' || t[10] == 't')) t[10] = 'T';
  // Rows compare as text, so the filter is written in their exact form.
  const bool date = t.size() >= 10 && Digits(t, 0, 4) && t[4] == '-' && Digits(t, 5, 2) && t[7] == '-' && Digits(t, 8, 2);
  if (!date) return false;
  std::string out = t.substr(0, 10);
  const char* rest = "T00:00:00.000";
  if (t.size() == 10) {
    out += rest;
  } else if (t.size() >= 16 && t[10] == 'T' && Digits(t, 11, 2) && t[13] == ':' && Digits(t, 14, 2)) {
    out += t.substr(10, 6);
    if (t.size() == 16) {
      out += ":00.000";
    } else if (t.size() >= 19 && t[16] == ':' && Digits(t, 17, 2)) {
      out += t.substr(16, 3);
      if (t.size() == 19) {
        out += ".000";
      } else if (t.size() == 23 && t[19] == '.' && Digits(t, 20, 3)) {
        out += t.substr(19);
      } else {
        return false;
      }
    } else {
      return false;
    }
  } else {
    return false;
  }
  // The places read here were checked by Digits or filled in above, so stoi cannot throw. Second
  // 60 is let through for leap seconds.
  const int month = std::stoi(out.substr(5, 2));
  const int day = std::stoi(out.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || std::stoi(out.substr(11, 2)) > 23 ||
      std::stoi(out.substr(14, 2)) > 59 || std::stoi(out.substr(17, 2)) > 60) {
    return false;
  }
  normalised = out + "Z";
  return true;
}

}  // namespace sable::station
