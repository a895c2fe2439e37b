// Child look-ups for the product readers that walk an element's children once, without a list.
#ifndef SABLE_CONFIG_CHILD_QUERIES_H
#define SABLE_CONFIG_CHILD_QUERIES_H

#include <array>
#include <cstddef>

#include "xml/xml_node.h"

namespace sable {

// Gives what FindChild and ChildText give for each name, with one pass over the children
// instead of one per name: an element read field by field is walked once.
template <size_t N>
class FirstChildren {
 public:
  FirstChildren(const XmlNode& node, const std::array<WStringView, N>& names) {
    size_t missing = N;
    for (size_t c = 0; c < node.ChildCount() && missing > 0; ++c) {
      const XmlNode& child = node.ChildAt(c);
      const WStringView name = child.Name();
      for (size_t i = 0; i < N; ++i) {
        if (found_[i] == nullptr && names[i] == name) {
          found_[i] = &child;
          --missing;
          break;
        }
      }
    }
  }

  // The first child of names[i], or null.
  const XmlNode* Child(size_t i) const { return found_[i]; }
  // Its text; empty when there is no such child, as the value rules read a missing element.
  WStringView Text(size_t i) const { return found_[i] ? found_[i]->Text() : WStringView(); }

 private:
  std::array<const XmlNode*, N> found_{};
};

// The number of children named name: what FindChildren(name).size() gives.
inline size_t CountChildren(const XmlNode& node, WStringView name) {
  size_t count = 0;
  for (size_t c = 0; c < node.ChildCount(); ++c) count += node.ChildAt(c).Name() == name ? 1 : 0;
  return count;
}

// Calls visit(child, index) for the first limit children named name, in document order: what a
// loop over FindChildren(name) does, without building the list.
template <typename Visit>
void ForEachChild(const XmlNode& node, WStringView name, size_t limit, Visit&& visit) {
  size_t index = 0;
  for (size_t c = 0; c < node.ChildCount() && index < limit; ++c) {
    const XmlNode& child = node.ChildAt(c);
    if (child.Name() == name) visit(child, index++);
  }
}

}  // namespace sable

#endif  // SABLE_CONFIG_CHILD_QUERIES_H
