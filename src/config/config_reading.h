// What `sable check` shares with the library: configuration bytes to text, the parse into a
// tree with a context of its own, and the value rules. The host includes this header only.
#ifndef SABLE_CONFIG_CONFIG_READING_H
#define SABLE_CONFIG_CONFIG_READING_H

#include "config/parse_config_file.h"
#include "config/value_rules.h"
#include "xml/xml_node.h"
#include "xml/xml_parse_context.h"

#endif  // SABLE_CONFIG_CONFIG_READING_H
