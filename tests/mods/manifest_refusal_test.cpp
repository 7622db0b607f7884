// Every fixed refusal of the manifest reader, each from a minimal manifest, and the rows that
// show which rule decides when a manifest breaks several.
#include <gtest/gtest.h>

#include <string>

#include "manifest_fixture.h"

using modtest::manifest_text;
using modtest::read_text;

namespace {

// Adding this table makes the package feature-style, so options and resources must then name a
// declared feature. It ends inside the [[feature]] table, and keys appended directly after it
// belong to that feature.
const std::string kFeature = "[[feature]]\nid = \"main\"\nname = \"Main\"\n";
// The quotes are part of the string, so rows can place it after "sha256 = " as a complete TOML
// value. It has the accepted form, 64 lower-case hex digits, which lets rows using it fail on the
// size, the format or the default instead.
const std::string kHash = "\"" + std::string(64, 'a') + "\"";

// This relies on TOML keeping a table open until the next header: the lines given here become keys
// of "main".
std::string feature_with(const std::string &lines) { return kFeature + lines; }
// Each call brings its own [[feature]] table. Joining two results would therefore declare "main"
// twice and be refused for that, which is why rows needing a second option write its table by
// hand.
std::string option(const std::string &lines) { return kFeature + "[[option]]\nfeature = \"main\"\n" + lines; }
// There is no [[feature]] here, so the package is a legacy one and the resource needs no feature
// key. Two results can be joined without a feature clash, and the duplicate resource row does just
// that.
std::string resource(const std::string &lines) { return "[[resource]]\nid = \"disc\"\nlabel = \"Disc\"\n" + lines; }

// One manifest and the refusal it must produce. The text is an owned string because rows build it
// by concatenation; the other two members point at literals, which outlive the array.
struct Row {
    const char *what;
    std::string text;
    // The whole message without its path prefix, compared for equality, so a change of wording in
    // the reader has to be made here too.
    const char *message;
};

// A manifest that breaks one rule pins that rule's message; one that breaks several also pins the
// order of the checks. Keep the rest of a row valid when editing it, or an earlier rule may answer
// first. With format_version 99 and an ftp link, for example, the link is reported, so links are
// checked before the version. A bad resource default likewise wins over an unknown feature,
// whereas for options the unknown feature wins over a bad id.
TEST(ManifestRefusals, EachRuleGivesItsMessage) {
    // Several rows sit just past a limit. 4294967297 is 2^32 + 1 and would become 1 if cut to 32
    // bits, so the range check must see the full integer. A grid of 0, 3, 6, 9 leaves out the
    // default 10 although it equals max. 536870913 is one byte over 512 MiB. The option named by
    // disabled_by is declared in both failing cases, once with the wrong type and once in the
    // wrong feature, so existence alone is not enough.
    const Row rows[] = {
        // Identity, links, targets, dependencies, conflicts.
        {"empty author link name", manifest_text({}, "[[author_link]]\nname = \"\"\nurl = \"https://a\"\n"),
         "empty or duplicate author link name"},
        {"duplicate author link name",
         manifest_text({}, "[[author_link]]\nname = \"Web\"\nurl = \"https://a\"\n"
                           "[[author_link]]\nname = \"Web\"\nurl = \"https://b\"\n"),
         "empty or duplicate author link name"},
        {"author link URL before format_version",
         manifest_text({{"format_version", "99"}}, "[[author_link]]\nname = \"Web\"\nurl = \"ftp://x\"\n"),
         "author link URL must use http or https"},
        {"source URL", manifest_text({{"source_url", "\"ftp://x\""}}), "source URL must use http or https"},
        {"channel before format_version", manifest_text({{"format_version", "0"}, {"channel", "\"Stable\""}}),
         "channel must be stable, experimental or developer"},
        {"format_version 0", manifest_text({{"format_version", "0"}}), "unsupported format_version"},
        {"format_version 10", manifest_text({{"format_version", "10"}}), "unsupported format_version"},
        {"format_version 2^32+1", manifest_text({{"format_version", "4294967297"}}), "unsupported format_version"},
        {"upper-case id", manifest_text({{"id", "\"Demo\""}}), "invalid package id"},
        {"97-character id", manifest_text({{"id", "\"" + std::string(97, 'a') + "\""}}), "invalid package id"},
        {"two-part version", manifest_text({{"version", "\"1.2\""}}), "invalid semantic version"},
        {"version climbing folders", manifest_text({{"version", "\"1.0.0-x/../../t\""}}), "invalid semantic version"},
        {"version with a backslash", manifest_text({{"version", "\"1.0.0-x\\\\y\""}}), "invalid semantic version"},
        {"version with a control byte", manifest_text({{"version", "\"1.0.0-\\u0001\""}}), "invalid semantic version"},
        {"version with DEL", manifest_text({{"version", "\"1.0.0-\\u007f\""}}), "invalid semantic version"},
        {"empty name", manifest_text({{"name", "\"\""}}), "package name is empty"},
        {"resolver case", manifest_text({{"resolver", "\"Declarative\""}}), "resolver must be declarative or builtin:<id>"},
        {"resolver without colon", manifest_text({{"resolver", "\"builtin\""}}),
         "resolver must be declarative or builtin:<id>"},
        {"save compatibility", manifest_text({{"save_compatibility", "\"Shared\""}}),
         "save_compatibility must be shared or isolated"},
        {"prepare in format 8", manifest_text({{"format_version", "8"}, {"prepare", "\"tool\""}}),
         "media preparation requires format_version 9 and a valid provider id"},
        {"prepare with a bad id", manifest_text({{"prepare", "\"Tool\""}}),
         "media preparation requires format_version 9 and a valid provider id"},
        {"empty game_id", manifest_text({{"target", "[{ game_id = \"\" }]"}}), "target game_id is empty"},
        {"empty target list", manifest_text({{"target", "[]"}}), "package has no [[target]] entries"},
        {"no target key", manifest_text({{"target", ""}}), "package has no [[target]] entries"},
        {"dependency id", manifest_text({}, "[[dependency]]\nid = \"Other\"\n"), "invalid dependency id"},
        {"conflict id", manifest_text({{"conflicts", "[\"ok\", \"Bad\"]"}}), "invalid conflict id"},

        // Features and options.
        {"feature channel in format 5", manifest_text({{"format_version", "5"}}, feature_with("channel = 5\n")),
         "per-feature channel requires format_version 6"},
        {"feature channel text", manifest_text({{"format_version", "6"}}, feature_with("channel = \"beta\"\n")),
         "channel must be stable, experimental or developer"},
        {"feature id", manifest_text({}, "[[feature]]\nid = \".main\"\nname = \"Main\"\n"),
         "invalid or duplicate feature id"},
        {"duplicate feature", manifest_text({}, kFeature + kFeature), "invalid or duplicate feature id"},
        {"feature name", manifest_text({}, "[[feature]]\nid = \"main\"\nname = \"\"\n"), "feature name is empty"},
        {"empty feature list", manifest_text({{"feature", "[]"}}), "package has no [[feature]] entries"},
        {"unknown feature before a bad id",
         manifest_text({}, kFeature + "[[option]]\nfeature = \"other\"\nid = \"Bad\"\nlabel = \"\"\ntype = \"boolean\"\n"),
         "option references unknown feature"},
        {"duplicate option",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\n") +
                               "[[option]]\nfeature = \"main\"\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\n"),
         "invalid or duplicate option id"},
        {"option type", manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"Boolean\"\n")),
         "unknown option type"},
        {"boolean default case", manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\ndefault = \"True\"\n")),
         "boolean default must be true or false"},
        {"integer default off the grid",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n")),
         "invalid integer bounds/default"},
        {"integer step 0",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 0\ndefault = 0\n")),
         "invalid integer bounds/default"},
        {"integer min above max",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 11\nmax = 10\ndefault = 10\n")),
         "invalid integer bounds/default"},
        {"empty choice list",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"choice\"\ndefault = \"\"\nchoice = []\n")),
         "choice default is not declared"},
        {"disabled_by itself",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\ndisabled_by = \"a\"\n")),
         "option disabled_by references itself"},
        {"disabled_by an integer option",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\ndisabled_by = \"n\"\n") +
                               "[[option]]\nfeature = \"main\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\n"
                               "min = 0\nmax = 1\ndefault = 0\n"),
         "option disabled_by must name a boolean option in the same feature"},
        {"disabled_by another feature's option",
         manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\ndisabled_by = \"b\"\n") +
                               "[[feature]]\nid = \"two\"\nname = \"Two\"\n"
                               "[[option]]\nfeature = \"two\"\nid = \"b\"\nlabel = \"B\"\ntype = \"boolean\"\n"),
         "option disabled_by must name a boolean option in the same feature"},

        // Resources.
        {"resources in format 4", manifest_text({{"format_version", "4"}, {"resource", "[]"}}),
         "resources require format_version 5"},
        {"psx-disc in format 7 without size", manifest_text({{"format_version", "7"}}, resource("format = \"psx-disc\"\n")),
         "verified media requires format_version 8"},
        {"size 0", manifest_text({}, resource("size = 0\nsha256 = " + kHash + "\n")),
         "invalid verified media identity or format"},
        {"size past 512 MiB", manifest_text({}, resource("size = 536870913\nsha256 = " + kHash + "\n")),
         "invalid verified media identity or format"},
        {"upper-case hash digit",
         manifest_text({}, resource("size = 1\nsha256 = \"A" + std::string(63, 'a') + "\"\n")),
         "invalid verified media identity or format"},
        {"verified folder", manifest_text({}, resource("format = \"folder\"\nsize = 1\nsha256 = " + kHash + "\n")),
         "invalid verified media identity or format"},
        {"unsafe default", manifest_text({}, resource("default = \"../x\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"default on a disc image",
         manifest_text({}, resource("format = \"psx-disc\"\nsize = 1\nsha256 = " + kHash + "\ndefault = \"d.bin\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"default on an input, before the format gate",
         manifest_text({{"format_version", "8"}}, resource("input_only = true\ndefault = \"x\"\n")),
         "resource default must be a safe package-relative file or folder"},
        {"hidden in format 8", manifest_text({{"format_version", "8"}}, resource("hidden = true\n")),
         "source bindings require format_version 9"},
        {"shared source on a non-input", manifest_text({{"prepare", "\"tool\""}}, resource("shared_source = \"pool\"\n")),
         "shared_source requires an input resource and valid id"},
        {"shared source id", manifest_text({{"prepare", "\"tool\""}}, resource("input_only = true\nshared_source = \"pool.\"\n")),
         "shared_source requires an input resource and valid id"},
        {"input without a preparer", manifest_text({}, resource("input_only = true\n")),
         "source inputs require a trusted preparer"},
        {"unknown feature", manifest_text({}, kFeature + "[[resource]]\nfeature = \"x\"\nid = \"d\"\nlabel = \"D\"\n"),
         "resource references unknown feature"},
        {"unknown feature and a bad default",
         manifest_text({}, kFeature + "[[resource]]\nfeature = \"x\"\nid = \"d\"\nlabel = \"D\"\ndefault = \"/x\"\n"),
         "resource default must be a safe package-relative file or folder"},
        {"resource id", manifest_text({}, "[[resource]]\nid = \"Disc\"\nlabel = \"D\"\n"), "invalid or duplicate resource id"},
        {"duplicate resource", manifest_text({}, resource("") + resource("")), "invalid or duplicate resource id"},
        {"empty label", manifest_text({}, "[[resource]]\nid = \"d\"\nlabel = \"\"\n"), "resource label is empty"},
        {"format case", manifest_text({}, resource("format = \"Folder\"\n")), "unsupported resource format"},
        {"empty format", manifest_text({}, resource("format = \"\"\n")), "unsupported resource format"},
    };
    // EXPECT keeps the loop going after a mismatch, so one run shows each failing row.
    for (const Row &row : rows) {
        // Each call reads from a fresh temporary folder, so no row can see what an earlier one
        // wrote.
        const modtest::ReadResult r = read_text(row.text);
        EXPECT_FALSE(r.ok) << row.what;
        // The manifest is printed along with the row's name because helpers assemble it, and the
        // failing text is hard to picture from the row alone.
        EXPECT_EQ(r.error, row.message) << row.what << "\n" << row.text;
    }
}

// For a missing key, a wrong type or broken syntax the reader adds no wording of its own; the
// caller sees the library's error after the path prefix.
TEST(ManifestRefusals, TomlLibraryErrorsPassThrough) {
    struct LibraryRow {
        // Used only in failure output, as the key in the text is often not enough to tell two rows
        // apart.
        const char *what;
        std::string text;
        const char *fragment;  // part of the TOML library's text
    };
    // A missing key is recognised by its name in the error and a wrong type by "bad_cast". Not
    // each wrong type fails like this: author = 5 does, while a non-string prepare is taken as
    // absent. Leaving out feature is an error only because kFeature is present; a legacy option
    // may omit it. The disc image row supplies size, so sha256 is the first key found missing.
    const LibraryRow rows[] = {
        {"missing format_version", manifest_text({{"format_version", ""}}), "format_version"},
        {"optional key of another type", manifest_text({{"author", "5"}}), "bad_cast"},
        {"conflicts as one string", manifest_text({{"conflicts", "\"other\""}}), "bad_cast"},
        {"target without game_id", manifest_text({{"target", "[{ exe_sha256 = \"\" }]"}}), "game_id"},
        {"feature-style option without feature", manifest_text({}, kFeature + "[[option]]\nid = \"a\"\nlabel = \"A\"\ntype = \"boolean\"\n"),
         "feature"},
        {"choice option without choices", manifest_text({}, option("id = \"a\"\nlabel = \"A\"\ntype = \"choice\"\ndefault = \"x\"\n")),
         "choice"},
        {"disc image without its hash", manifest_text({{"format_version", "8"}}, resource("format = \"psx-disc\"\nsize = 1\n")),
         "sha256"},
        {"resource label of another type", manifest_text({}, "[[resource]]\nid = \"d\"\nlabel = 1\n"), "bad_cast"},
        {"syntax error", manifest_text() + "= =\n", "error"},
    };
    // The checks mirror those of the fixed messages, except that the text is searched and not
    // compared as a whole, so the library may reword or lay out its errors differently.
    for (const LibraryRow &row : rows) {
        const modtest::ReadResult r = read_text(row.text);
        EXPECT_FALSE(r.ok) << row.what;
        // The search is case-sensitive, and npos means the fragment is absent. The full error is
        // printed, since the expected fragment alone says little about what came instead.
        EXPECT_NE(r.error.find(row.fragment), std::string::npos) << row.what << ": " << r.error;
    }
}

}  // namespace
