// Any bytes as a database file: decoding whole and in two pieces must agree,
// and the tree built from the text must be consistent with itself.
#include "Database.h"
#include "Errors.h"
#include "TextCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto codePage = hb::CodePage::Get("windows-1251");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const hb::DecodedText whole = hb::DecodeFileText(bytes, *codePage);
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    hb::TextDecoder decoder(*codePage);
    std::string pieces;
    decoder.feed(bytes.substr(0, cut), pieces);
    decoder.feed(bytes.substr(cut), pieces);
    decoder.finish(pieces);
    Check(pieces == whole.utf8);

    hb::DatabaseTree tree;
    try {
        tree = hb::ParseDatabaseText(whole.utf8, &tree);
    } catch (const hb::InvalidLevelError&) {
        // tree holds the entries before the failing line
    }
    const auto n = static_cast<hb::DatabaseTree::Index>(tree.size());
    for (hb::DatabaseTree::Index i = 0; i < n; ++i) {
        const hb::DatabaseTree::Index parent = tree.parent(i);
        Check(parent == hb::DatabaseTree::npos ? tree.level(i) == 0
                                               : tree.level(i) == tree.level(parent) + 1);
        Check(tree.subtreeEnd(i) > i && tree.subtreeEnd(i) <= n);
        if (parent != hb::DatabaseTree::npos)
            Check(tree.subtreeEnd(i) <= tree.subtreeEnd(parent));
        const hb::DatabaseTree::Index next = tree.nextSibling(i);
        Check(next == hb::DatabaseTree::npos || tree.parent(next) == parent);
    }

    // The tree written out as text (TAB per level, CR LF) reads back the same.
    std::string text;
    for (hb::DatabaseTree::Index i = 0; i < n; ++i) {
        text.append(tree.level(i), '\t');
        text.append(tree.text(i));
        text.append("\r\n");
    }
    const hb::DatabaseTree again = hb::ParseDatabaseText(text);
    Check(again.size() == n);
    for (hb::DatabaseTree::Index i = 0; i < n; ++i)
        Check(again.level(i) == tree.level(i) && again.text(i) == tree.text(i));
    return 0;
}
