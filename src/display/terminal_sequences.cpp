/*
 * Wraps a title, filtered byte by byte, in a terminal escape sequence.
 */
#include "display/terminal_sequences.h"

#include "display/terminal_choice.h"

namespace zora6 {

std::string titleSequence(const char* text, Charset charset) {
    std::string sequence = "\x1b]0;";
    for (const char ch : terminalTitle(text ? text : "")) {
        // Where char is signed, 0xE9 would be negative and dropped as below 0x20.
        const unsigned char c = static_cast<unsigned char>(ch);
        // A BEL let through here would end the title early.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && charset == Charset::Ascii))
            continue;
        sequence += glyphUtf8(c);
    }
    sequence += '\a';
    return sequence;
}

} // namespace zora6
