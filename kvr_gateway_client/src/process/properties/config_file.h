#ifndef KVR_PROCESS_PROPERTIES_CONFIG_FILE_H
#define KVR_PROCESS_PROPERTIES_CONFIG_FILE_H

#include <string>

namespace com::zarq::kvr::gateway {

extern const char kConfigFileName[];  // "zarq-vantrel-cpp-config.conf"

// Removes spaces and tabs (only those) from both ends.
std::string trim_blanks(const std::string& text);

// Splits "key = value" at the first "=" and trims both sides; false when there is no "=".
bool split_property_line(const std::string& line, std::string* key, std::string* value);

// Reads a value as C's atoi does (leading white space, optional sign, digits, the rest
// ignored, no digits giving 0), but without overflow: false when the number does not fit an
// int, with *value saturated to the nearest int.
bool parse_property_value(const std::string& text, int* value);

// Finds the configuration file (ZARQ_VANTREL_ENV_CONFIG_FOLDER, then "config/", then the
// working folder) and applies its lines to the property table.
void read_config_file();

}  // namespace com::zarq::kvr::gateway

#endif
