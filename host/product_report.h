// A product as a host sees it, as text for people and as JSON for programs.
#ifndef SABLE_HOST_PRODUCT_REPORT_H
#define SABLE_HOST_PRODUCT_REPORT_H

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "sableframe/config_records.h"

namespace sable::host {

// What a scheme file's Flag means to a download: "image", "no image: the region is erased" or
// "no input file: not downloaded".
std::string FlagMeaning(int32_t flag);

// Every field of the product, its scheme files with their blocks, and its four sections.
void PrintProduct(std::ostream& out, const ProductInfo& product, const std::string& sourceFile);
nlohmann::ordered_json ProductJson(const ProductInfo& product, const std::string& sourceFile);

}  // namespace sable::host

#endif  // SABLE_HOST_PRODUCT_REPORT_H
