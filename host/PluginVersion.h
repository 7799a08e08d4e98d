#ifndef KMP_HOST_PLUGIN_VERSION_H
#define KMP_HOST_PLUGIN_VERSION_H

#include <cstdint>
#include <string>

// A module record's plugin_version as the player shows it: its hex digits
// spell the version, the last two after the point (0x0101 is "1.01", 0x0110
// is "1.10").
std::string PluginVersionText(uint32_t plugin_version);

#endif
