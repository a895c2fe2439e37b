// Reads JSON on standard input and prints it normalised for golden tests: fails when the input
// does not parse, masks the values that differ from run to run (times), and writes paths with
// forward slashes.
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

namespace {

void Normalise(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto& item : value.items()) {
      if (item.key() == "seconds" && item.value().is_number()) {
        item.value() = 0;
      } else {
        Normalise(item.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) Normalise(element);
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    value = text;
  }
}

}  // namespace

int main() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(input);
  } catch (const nlohmann::json::parse_error& e) {
    std::cout << "json_probe: the input does not parse as JSON: " << e.what() << "\n";
    return 1;
  }
  Normalise(document);
  std::cout << document.dump(2) << "\n";
  return 0;
}
