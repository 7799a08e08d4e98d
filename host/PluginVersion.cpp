/*
 * Prints the bits above the low byte, a point, then that byte as two hex digits.
 */
#include "PluginVersion.h"

#include <cinttypes>
#include <cstdio>

std::string PluginVersionText(uint32_t plugin_version) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIx32 ".%02" PRIx32, plugin_version >> 8, plugin_version & 0xFF);
    return text;
}
