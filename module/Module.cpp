// The host's way in: the module record and the entries behind it. The entries
// only create, forward to and destroy decoder instances; the concrete class is
// named here twice, where an instance is created and where it is destroyed.
// Each entry that makes the libraries compute runs them in their own
// floating-point environment, whatever the host's. The entries are reached
// only through the record, which a processor the plug-in cannot run on never
// gets.

#include "kmp_plugin.h"
#include "kmp_version.h"
#include "module/ModuleTexts.h"
#include "decoder/OpusDecoder.h"
#include "module/FpEnvironment.h"
#include "module/HostEntry.h"
#include "module/Processor.h"
#include "module/StackGuard.h"

#include <new>

namespace {

KMP_HOST_ENTRY void KMP_API Startup() noexcept {}
KMP_HOST_ENTRY void KMP_API Shutdown() noexcept {}

KMP_HOST_ENTRY DecoderHandle KMP_API Open(const char *file_name, SoundFormat *format) noexcept {
    const FpEnvironmentGuard fp;
    auto *decoder = new (std::nothrow) COpusDecoder;
    if (decoder == nullptr) return nullptr;
    CAbstractKpiDecoder *kpi = decoder;
    if (kpi->OpenFile(file_name, format) == 0) {
        delete decoder;
        return nullptr;
    }
    return decoder;
}

// Releasing a stream only frees memory, so it needs no guard.
KMP_HOST_ENTRY void KMP_API Close(DecoderHandle handle) noexcept {
    delete static_cast<COpusDecoder *>(handle);
}

KMP_HOST_ENTRY uint32_t KMP_API Decode(DecoderHandle handle, uint8_t *buffer, uint32_t size) noexcept {
    if (handle == nullptr) return 0;
    const FpEnvironmentGuard fp;
    return static_cast<CAbstractKpiDecoder *>(static_cast<COpusDecoder *>(handle))->Decode(buffer, size);
}

KMP_HOST_ENTRY uint32_t KMP_API Seek(DecoderHandle handle, uint32_t position_ms) noexcept {
    if (handle == nullptr) return 0;
    const FpEnvironmentGuard fp;
    return static_cast<CAbstractKpiDecoder *>(static_cast<COpusDecoder *>(handle))->Seek(position_ms);
}

const char *const kExtensions[] = {".opus", nullptr};

const ModuleRecord kModule = {
    .module_version = 100,
    .plugin_version = KMP_PLUGIN_VERSION,
    .credits = KMP_CREDITS,
    .description = KMP_DESCRIPTION,
    .extensions = kExtensions,
    .reentrant = 1,
    .startup = Startup,
    .shutdown = Shutdown,
    .open = Open,
    .spare_entry = nullptr,
    .close = Close,
    .decode = Decode,
    .seek = Seek,
};

}  // namespace

// No record is how a plug-in tells the host it cannot be used.
extern "C" KMP_BEFORE_STACK_GUARD KMP_HOST_ENTRY const ModuleRecord *KMP_API kmp_GetTestModule(void) noexcept {
    if (!ProcessorIsSupported()) return nullptr;
    SeedStackGuard();
    return &kModule;
}
