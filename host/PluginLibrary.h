#ifndef KMP_HOST_PLUGIN_LIBRARY_H
#define KMP_HOST_PLUGIN_LIBRARY_H

#include "kmp_plugin.h"

#include <memory>
#include <string>

// A decoder plug-in loaded the way the player loads one: the library by path,
// its module export by name, and the record's layout version checked.
class PluginLibrary {
public:
    // The module_version this host understands.
    static constexpr uint32_t kModuleVersion = 100;

    // Returns null and sets *error to a message a user can act on.
    static std::unique_ptr<PluginLibrary> Load(const std::string &path, std::string *error);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary &) = delete;
    PluginLibrary &operator=(const PluginLibrary &) = delete;

    const ModuleRecord &record() const { return *record_; }
    // Null when the plug-in has no tag export.
    KmpGetTagInfoFn tag_info() const { return tag_info_; }
    // Looks up any export by name; null if absent.
    void *Symbol(const char *name) const;

private:
    explicit PluginLibrary(void *native) : native_(native) {}

    void *native_;  // the platform's library handle
    const ModuleRecord *record_ = nullptr;
    KmpGetTagInfoFn tag_info_ = nullptr;
};

#endif
