/*
 * Opens the library, calls its module export and accepts the record only if the version matches;
 * the first step that fails leaves its message in *error. The handle passes to a PluginLibrary as
 * soon as the library is open, so a later failure unloads it through the destructor. Functions
 * found in the library can be called only while that object lives.
 */
#include "PluginLibrary.h"

#include "HostPlatform.h"

std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string &path, std::string *error) {
    std::string why;
    void *native = OpenNativeLibrary(path, &why);
    if (native == nullptr) {
        *error = "cannot load plug-in library '" + path + "': " + why;
        return nullptr;
    }
    std::unique_ptr<PluginLibrary> library(new PluginLibrary(native));
    auto get_module = reinterpret_cast<KmpGetModuleFn>(library->Symbol("kmp_GetTestModule"));
    if (get_module == nullptr) {
        *error = "'" + path + "' is not a KbMedia Player decoder plug-in: it has no export kmp_GetTestModule";
        return nullptr;
    }
    library->record_ = get_module();
    if (library->record_ == nullptr) {
        *error = "'" + path + "': kmp_GetTestModule returned no module record";
        return nullptr;
    }
    // Tested before any other field is used, because another version may lay out the record
    // differently.
    if (library->record_->module_version != kModuleVersion) {
        *error = "'" + path + "': module record version " + std::to_string(library->record_->module_version) +
                 ", this host reads version " + std::to_string(kModuleVersion);
        return nullptr;
    }
    library->tag_info_ = reinterpret_cast<KmpGetTagInfoFn>(library->Symbol("kmp_GetTestTagInfo"));
    return library;
}

PluginLibrary::~PluginLibrary() { CloseNativeLibrary(native_); }

void *PluginLibrary::Symbol(const char *name) const { return FindNativeSymbol(native_, name); }
