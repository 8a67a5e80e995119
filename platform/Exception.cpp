/*
 * Keeps each message in UTF-16 with a UTF-8 copy for what(). Turns any caught exception into
 * UTF-16 text, so that wrapped() can put a sentence and a blank line before it.
 */
#include "Exception.h"

#include "Text.h"

#include <new>

Exception::Exception(std::u16string message)
    : message_(std::move(message)), utf8_(platform::utf16ToUtf8(message_)) {}

std::u16string messageOf(const std::exception& error) {
    if (auto* own = dynamic_cast<const Exception*>(&error))
        return own->message();
    // Reports bad_alloc with a fixed text instead of the library's what() string.
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return u"Out of memory";
    return platform::utf8ToUtf16(error.what());
}

Exception wrapped(std::u16string_view sentence, const std::exception& caught) {
    std::u16string text(sentence);
    text += u"\r\n\r\n";
    text += messageOf(caught);
    return Exception(std::move(text));
}
