// One carver on arbitrary bytes: its validator is run whatever the first
// bytes say (so the walk past a forged signature is reached), then the whole
// table's identification. Built once per format (KALVERO_CARVE_FORMAT is the
// row's default type), so that each validator has its own corpus and findings.
#include "carve/Carve.h"

#include <cstdlib>
#include <string_view>

namespace {

const kalvero::carve::Format* Target() {
    static const kalvero::carve::Format* format = [] {
        for (const auto& f : kalvero::carve::Formats())
            if (f.type == std::string_view(KALVERO_CARVE_FORMAT)) return &f;
        std::abort();  // a target for a row the table doesn't have
        return static_cast<const kalvero::carve::Format*>(nullptr);
    }();
    return format;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kalvero::carve;
    MemorySource source(std::span<const std::uint8_t>(data, size));
    Verdict v = Target()->validate(source);
    // A whole file lies inside its space; anything else is a validator fault.
    if (v.found && (v.found->length == 0 || v.found->length > size)) std::abort();
    Verdict any = Identify(source);
    if (any.found && (any.found->length == 0 || any.found->length > size)) std::abort();
    return 0;
}
