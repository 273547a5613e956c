#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Reads a saved-state block (magic, length, XML text, terminating zero) without handing the
// bytes to the framework's general XML parser: hosts give us whatever a project file holds, so
// the text is checked to be bounded, valid UTF-8 and well-formed XML of the simple kind we
// write (no DTD) before any element is built. Returns null for anything malformed.
namespace statexml
{
inline constexpr juce::uint32 kMagic = 0x21324356;
inline constexpr int kMaxTextBytes = 1 << 20;

bool isValidUtf8 (const char* text, size_t size) noexcept;
std::unique_ptr<juce::XmlElement> parse (const char* text, size_t size);
std::unique_ptr<juce::XmlElement> readBlock (const void* data, int size);

// True for a decimal number of ordinary size (sign, digits, point, an exponent of at most three
// digits, surrounding spaces) whose value is finite.
bool isPlainNumber (const juce::String& text);
} // namespace statexml
