/*
 * Turns an untrusted saved-state block into an XML element tree, or into null at the first thing
 * it doesn't accept. Control runs one way: readBlock checks the header and finds the text, parse
 * checks its size and encoding, and a Reader then walks it once with a single forward cursor. The
 * encoding check has to come first, because the Reader treats bytes from 0x80 up as parts of names
 * without decoding them. Inside the Reader a false return means the whole document is refused, so
 * no method restores the cursor after a failure.
 */
#include "plugin/StateXml.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <string>
#include <vector>

namespace statexml
{
// Decodes each sequence by its lead byte, which gives the number of continuation bytes and the
// smallest code point that length may carry. For example e2 86 92 starts with 2, becomes 0x86
// after the second byte and 0x2192 after the third. Empty input is valid.
bool isValidUtf8 (const char* text, size_t size) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    size_t i = 0;

    while (i < size)
    {
        const auto c = s[i];

        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int extra = 0;
        juce::uint32 cp = 0, min = 0;

        if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            cp = c & 0x1f;
            min = 0x80;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            cp = c & 0x0f;
            min = 0x800;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        }
        else
            return false;

        // The sequence needs extra + 1 bytes. Since i < size here, the subtraction can't wrap, and
        // the reads in the loop below stay inside the buffer.
        if (size - i <= (size_t) extra)
            return false;

        for (int k = 1; k <= extra; ++k)
        {
            const auto cc = s[i + (size_t) k];
            if ((cc & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }

        // The minimum refuses overlong forms: c0 80 decodes to 0, below the 0x80 a two-byte
        // sequence must reach. Surrogates and values past the Unicode range are refused too.
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;

        i += (size_t) extra + 1;
    }

    return true;
}

namespace
{
bool isXmlChar (juce::uint32 cp) noexcept
{
    return cp == 0x9 || cp == 0xa || cp == 0xd || (cp >= 0x20 && cp <= 0xd7ff) || (cp >= 0xe000 && cp <= 0xfffd)
        || (cp >= 0x10000 && cp <= 0x10ffff);
}

// Every byte of a multi-byte character counts as a name character, so non-ASCII names pass whole
// without being decoded.
bool isNameStart (unsigned char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameChar (unsigned char c) noexcept
{
    return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool isSpace (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Expects a code point that isXmlChar has already accepted, as it checks no range itself. 0x20ac
// takes the three-byte branch and gives e2 82 ac.
void appendUtf8 (std::string& out, juce::uint32 cp)
{
    if (cp < 0x80)
    {
        out += (char) cp;
    }
    else if (cp < 0x800)
    {
        out += (char) (0xc0 | (cp >> 6));
        out += (char) (0x80 | (cp & 0x3f));
    }
    else if (cp < 0x10000)
    {
        out += (char) (0xe0 | (cp >> 12));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    }
    else
    {
        out += (char) (0xf0 | (cp >> 18));
        out += (char) (0x80 | ((cp >> 12) & 0x3f));
        out += (char) (0x80 | ((cp >> 6) & 0x3f));
        out += (char) (0x80 | (cp & 0x3f));
    }
}

// A strict reader for the XML subset a state document uses: prolog with declaration, comments
// and processing instructions, elements, attributes, character and predefined entity
// references, text, CDATA. Anything else, including a document type declaration, fails.
//
// Its work is linear in the text. The framework's element appends a child by walking the earlier
// siblings and its strings grow by exactly what is appended, so children wait in a list until
// their parent closes, and attribute values are decoded into a std::string and converted once.
class Reader
{
public:
    Reader (const char* text, size_t size, const Schema* schemaToUse)
        : p (text), end (text + size), schema (schemaToUse)
    {
    }

    std::unique_ptr<juce::XmlElement> document()
    {
        // A leading byte order mark is not white space to skipSpace, so it has to be stepped over
        // before the prolog is read.
        if (end - p >= 3 && std::memcmp (p, "\xef\xbb\xbf", 3) == 0)
            p += 3;

        if (! skipMisc())
            return nullptr;

        std::unique_ptr<juce::XmlElement> root;

        // Reaching the end is part of the test: a second root or stray text after the first one
        // stops skipMisc early and refuses the document.
        if (! element (0, true, root) || ! skipMisc() || p != end)
            return nullptr;

        return root;
    }

private:
    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    // Leaves the cursor just after the terminator. Callers step over the whole opening mark first,
    // so the dashes of "<!-->" can't also serve as the start of its end.
    bool skipPast (const char* terminator) noexcept
    {
        const auto n = std::strlen (terminator);

        for (; (size_t) (end - p) >= n; ++p)
        {
            if (std::memcmp (p, terminator, n) == 0)
            {
                p += n;
                return true;
            }
        }

        return false;
    }

    void skipSpace() noexcept
    {
        while (p != end && isSpace (*p))
            ++p;
    }

    // Whitespace, comments and processing instructions between elements.
    bool skipMisc() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
            }
            else if (startsWith ("<!"))
            {
                // Reached only when the comment test above has failed, so this is where a document
                // type declaration before or after the root is refused.
                return false;
            }
            else
            {
                return true;
            }
        }
    }

    // The result is a view into the source text, not a copy, so it is valid only while that text
    // is. The cursor stops at the first byte that can't belong to the name.
    bool name (std::string_view& out) noexcept
    {
        const auto* start = p;

        if (p == end || ! isNameStart ((unsigned char) *p))
            return false;

        while (p != end && isNameChar ((unsigned char) *p))
            ++p;

        out = std::string_view (start, (size_t) (p - start));
        return true;
    }

    static juce::String toString (std::string_view s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

    // The tag an element is built with, or false when the schema refuses it.
    bool tagToBuild (std::string_view tag, int depth, juce::String& out) const
    {
        // With a schema the element gets the schema's own spelling, never the document's. The tag
        // that was read only takes part in a comparison, so it doesn't become an element name.
        if (schema == nullptr)
            out = toString (tag);
        else if (depth == 0)
            out = toString (schema->root);
        else
            out = toString (schema->child);

        if (schema == nullptr || depth != 0 || toString (tag).equalsIgnoreCase (out))
            return true;

        // Only a root of another name gets here. An empty otherRoot means that such a root is
        // refused.
        out = toString (schema->otherRoot);
        return ! schema->otherRoot.empty();
    }

    bool buildsAttribute (std::string_view attribute, int depth) const noexcept
    {
        if (schema == nullptr)
            return true;

        // Attribute names must match exactly, case included, unlike the root's tag. Attributes
        // that aren't built are still read and checked by element.
        const auto& names = depth == 0 ? schema->rootAttributes : schema->attributes;
        return depth <= 1 && std::find (names.begin(), names.end(), attribute) != names.end();
    }

    // Reads the reference after '&', appending its character to out when given.
    bool reference (std::string* out)
    {
        // The names include the semicolon, so "&lt" without one matches nothing here and then
        // fails the '#' test.
        static const struct
        {
            const char* name;
            char c;
        } predefined[] = { { "lt;", '<' }, { "gt;", '>' }, { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' } };

        for (const auto& e : predefined)
        {
            if (startsWith (e.name))
            {
                p += std::strlen (e.name);
                if (out != nullptr)
                    *out += e.c;
                return true;
            }
        }

        if (p == end || *p != '#')
            return false;

        ++p;
        const bool hex = p != end && *p == 'x';
        if (hex)
            ++p;

        juce::uint32 cp = 0;
        int digits = 0;

        for (; p != end && *p != ';'; ++p)
        {
            const auto v = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p)
                               : ((*p >= '0' && *p <= '9') ? *p - '0' : -1);

            // Seven digits are enough for the largest code point, 1114111, and keep cp far from
            // overflowing 32 bits. Leading zeros count as digits, so an eight-digit reference is
            // refused even if its value is small.
            if (v < 0 || ++digits > 7)
                return false;

            cp = cp * (hex ? 16u : 10u) + (juce::uint32) v;
        }

        // Stopping at the end means the semicolon is missing. The character test also refuses
        // "&#0;", so a reference can't put a zero into a value. "&#x41;" arrives here as 4 * 16 +
        // 1 = 65.
        if (p == end || digits == 0 || ! isXmlChar (cp))
            return false;

        ++p;
        if (out != nullptr)
            appendUtf8 (*out, cp);
        return true;
    }

    // Text up to the next '<' (or the closing quote inside an attribute value), decoded into out
    // when given.
    bool text (std::string* out, char stop)
    {
        // Plain characters are copied in runs: the run is flushed before each reference and
        // restarts after it, so "a&amp;b" is appended as "a", "&" and "b".
        const auto* runStart = p;

        auto flush = [&] {
            if (out != nullptr)
                out->append (runStart, p);
        };

        // A '<' ends the loop even inside an attribute value. The caller then finds no closing
        // quote at the cursor and refuses the element.
        while (p != end && *p != stop && *p != '<')
        {
            const auto c = (unsigned char) *p;

            if (c < 0x20 && ! isSpace ((char) c))
                return false;

            if (c == '&')
            {
                flush();
                ++p;
                if (! reference (out))
                    return false;
                runStart = p;
                continue;
            }

            ++p;
        }

        flush();
        return true;
    }

    // Reads an element; builds it into out when build is set (and the schema, if any, builds
    // elements at its depth).
    bool element (int depth, bool build, std::unique_ptr<juce::XmlElement>& out)
    {
        // The depth limit also bounds the recursion, and the count covers elements that are
        // checked but not built. The root has depth 0.
        if (depth > kMaxDepth || ++numElements > kMaxElements || p == end || *p != '<')
            return false;

        ++p;
        std::string_view tag;
        if (! name (tag))
            return false;

        // With a schema, elements below the root's children are checked in full but leave result
        // null. The flag is passed down, so nothing beneath them is built either.
        build = build && (schema == nullptr || depth <= 1);
        std::unique_ptr<juce::XmlElement> result;

        if (build)
        {
            juce::String builtTag;
            if (! tagToBuild (tag, depth, builtTag))
                return false;
            result = std::make_unique<juce::XmlElement> (builtTag);
        }

        // pending is shared by all open elements, and this index marks where this one's children
        // begin. Entries before it belong to ancestors.
        const auto firstChild = pending.size();

        // with so few attributes allowed, finding a repeated name in those read so far costs
        // no more than a constant
        std::string_view attributeNames[kMaxAttributes];
        int numAttributes = 0;

        for (;;)
        {
            const auto* before = p;
            skipSpace();

            if (startsWith ("/>"))
            {
                p += 2;
                out = std::move (result);
                return true;
            }

            if (p != end && *p == '>')
            {
                ++p;
                break;
            }

            // attributes must be separated from the tag and from each other by white space
            std::string_view attribute;
            // An unmoved cursor means that no white space came before the name, as in a="1"b="2".
            // The two tag endings were tested earlier because they need none. A seventeenth
            // attribute fails here too.
            if (p == before || numAttributes == kMaxAttributes || ! name (attribute))
                return false;

            skipSpace();
            if (p == end || *p != '=')
                return false;
            ++p;
            skipSpace();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const auto quote = *p++;
            // One buffer serves all attributes, which works because each value is converted to a
            // framework string before the next is read.
            value.clear();
            if (! text (&value, quote) || p == end || *p != quote)
                return false;
            ++p;

            // Repeated names are refused whether or not the attribute is to be built.
            if (std::find (attributeNames, attributeNames + numAttributes, attribute) != attributeNames + numAttributes)
                return false;

            attributeNames[numAttributes++] = attribute;

            if (build && buildsAttribute (attribute, depth))
                result->setAttribute (toString (attribute), juce::String::fromUTF8 (value.data(), (int) value.size()));
        }

        for (;;)
        {
            // Text content is checked, references included, and then dropped: no text nodes are
            // built. The same goes for CDATA below.
            if (! text (nullptr, '<'))
                return false;

            if (p == end)
                return false;

            if (startsWith ("</"))
            {
                p += 2;
                std::string_view closing;
                // The closing name must equal the opening one byte for byte, so a difference in
                // case is an error.
                if (! name (closing) || closing != tag)
                    return false;
                skipSpace();
                if (p == end || *p != '>')
                    return false;
                ++p;

                // prepended last to first, the children end up in document order
                for (auto i = pending.size(); i > firstChild; --i)
                    result->prependChildElement (pending[i - 1].release());
                // The pointers past firstChild were released into result and are null by now.
                // Removing them restores the list to what the parent had. If nothing was built, no
                // child was pushed, so result isn't touched while null.
                pending.resize (firstChild);
                out = std::move (result);
                return true;
            }

            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                p += 9;
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
            }
            else
            {
                std::unique_ptr<juce::XmlElement> child;
                // A document type declaration among the children also ends up here and fails,
                // since '!' can't start a name.
                if (! element (depth + 1, build, child))
                    return false;
                if (child != nullptr)
                    pending.push_back (std::move (child));
            }
        }
    }

    // The Reader borrows the text and the schema, so both must outlive it. The cursor stays
    // between its starting point and end.
    const char* p;
    const char* end;
    const Schema* schema;
    int numElements = 0;
    // the finished children of the elements still open, innermost last
    std::vector<std::unique_ptr<juce::XmlElement>> pending;
    std::string value;
};
} // namespace

// Checks the grammar by hand before converting, since strtod alone accepts more, such as "inf" or
// hexadecimal. The zero that ends the string stops each scan, so no length is needed.
bool isPlainNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();
    const char* p = utf8.c_str();
    auto digits = [&p] {
        int n = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            ++n;
        return n;
    };

    if (*p == '+' || *p == '-')
        ++p;

    auto mantissa = digits();
    if (*p == '.')
    {
        ++p;
        mantissa += digits();
    }

    // Digits on both sides of the point are counted together, so ".5" and "5." pass while "."
    // alone does not.
    if (mantissa == 0 || mantissa > 64)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        const auto exponent = digits();
        if (exponent == 0 || exponent > 3)
            return false;
    }

    // The end test comes first, so trailing characters fail before any conversion. "1e999" fits
    // the grammar but converts to infinity and is refused.
    return *p == 0 && std::isfinite (std::strtod (utf8.c_str(), nullptr));
}

std::unique_ptr<juce::XmlElement> parse (const char* text, size_t size, const Schema* schema)
{
    // Testing the size first bounds the encoding scan as well. It also keeps the int casts of
    // lengths in the Reader in range.
    if (size > (size_t) kMaxTextBytes || ! isValidUtf8 (text, size))
        return nullptr;

    return Reader (text, size, schema).document();
}

std::unique_ptr<juce::XmlElement> readBlock (const void* data, int size, const Schema* schema)
{
    // The eight header bytes must be followed by at least one byte of text. Negative sizes fail
    // here too.
    if (data == nullptr || size <= 8)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != kMagic)
        return nullptr;

    // Read as signed, so a stored length with the top bit set turns negative and is refused below.
    const auto storedLength = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (storedLength <= 0)
        return nullptr;

    // The stored length may be smaller than the block but can't reach past it: a block of 108
    // bytes that claims 500 yields 100. A zero as the first text byte leaves an empty text, which
    // fails for lack of a root.
    auto length = (size_t) juce::jmin ((juce::int64) storedLength, (juce::int64) size - 8);
    const auto* text = bytes + 8;

    // the text ends at the first zero byte, as a C string would
    if (const auto* nul = static_cast<const char*> (std::memchr (text, 0, length)))
        length = (size_t) (nul - text);

    return parse (text, length, schema);
}
} // namespace statexml
