// The checked TOML input step every TOML reader goes through: the text is checked (size,
// UTF-8, nesting, values per line) and parsed from memory, at the default nesting limit and
// at the mod manifests' own.
#include <exception>

#include "config/toml_input.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(toml_text) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (int nesting : {QuillmereV4::cfg::kTomlMaxNesting, 128}) {
        try {
            const toml::value root = QuillmereV4::cfg::parse_toml_text(text, "fuzz.toml", nesting);
            (void)toml::format(root);
        } catch (const std::exception &) {
        }
    }
}
