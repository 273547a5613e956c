#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>
#include <vector>

// Reads a saved-state block (magic, length, XML text, terminating zero) without handing the
// bytes to the framework's general XML parser: hosts give us whatever a project file holds, so
// the text is checked to be bounded, valid UTF-8 and well-formed XML of the simple kind we
// write (no DTD) before any element is built. Returns null for anything malformed or past the
// limits; the work is linear in the size of the text.
namespace statexml
{
inline constexpr juce::uint32 kMagic = 0x21324356;

// Limits far above what we write (17 elements of at most 2 attributes, two levels): they bound
// the work a crafted block can cause before it is refused.
inline constexpr int kMaxTextBytes = 1 << 20;
inline constexpr int kMaxElements = 4096; // in the whole document, the root included
inline constexpr int kMaxAttributes = 16; // on one element
inline constexpr int kMaxDepth = 32;      // levels of nesting below the root

// What a read builds of a document when it is not to build all of it. The framework keeps every
// tag and attribute name it is given in one pool for the whole process, pruned rarely and only as
// new names arrive, so names from a host's block are not to become such names before they are
// known to be ours: a read with a schema checks the whole document as before, but builds only
// the root (named root, in any case, or refused), its children (each built as child, whatever
// its own tag) and their attributes named in attributes.
//
// A schema with otherRoot builds a root of another name as otherRoot rather than refusing it, so
// that a reader can tell another program's document from a damaged one; rootAttributes are the
// root's own attributes to build.
struct Schema
{
    std::string_view root, child;
    std::vector<std::string_view> attributes;
    std::vector<std::string_view> rootAttributes = {};
    std::string_view otherRoot = {};
};

bool isValidUtf8 (const char* text, size_t size) noexcept;
std::unique_ptr<juce::XmlElement> parse (const char* text, size_t size, const Schema* schema = nullptr);
std::unique_ptr<juce::XmlElement> readBlock (const void* data, int size, const Schema* schema = nullptr);

// True for a decimal number of ordinary size (sign, digits, point, an exponent of at most three
// digits, surrounding spaces) whose value is finite.
bool isPlainNumber (const juce::String& text);
} // namespace statexml
