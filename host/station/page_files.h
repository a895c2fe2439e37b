// The dashboard page's files, embedded into the executable at build time.
#ifndef SABLE_HOST_STATION_PAGE_FILES_H
#define SABLE_HOST_STATION_PAGE_FILES_H

#include <cstddef>

namespace sable::station {

struct PageFile {
  const char* name;            // path below the page folder, e.g. "app.js"
  const unsigned char* data;   // the file's bytes (followed by one 0 that is not counted)
  size_t size;                 // in bytes
};

// Defined by the generated page_files.cpp, in the order the build lists the files.
extern const PageFile kPageFiles[];
extern const size_t kPageFileCount;

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_PAGE_FILES_H
