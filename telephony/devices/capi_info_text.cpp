/*
 * Turns the raw bytes of an information report into one display string, using constant tables
 * searched from the front. InfoElementText cuts the element to its stated length, then splits on
 * the number: high numbers are charges or message types, low ones are looked up by name first and
 * decoded byte by byte only if no name fits. CauseText serves both direct callers and the cause
 * element, so the two give the same wording. Nothing is kept between calls; the one side effect is
 * that InfoNumber may be rewritten for the caller.
 */
#include "telephony/devices/capi_info_text.h"

#include <string>

#include "platform/text/cp1252.h"

namespace kalvex {

namespace {

// One table row. The text points to a string literal, so a pointer returned by lookup stays valid
// for the whole run.
struct Named {
    std::uint8_t value;
    const char* text;
};

// Keys carry the top bit, so 0x91 finds "User busy" while 0x11 finds nothing and is reported as
// unknown cause 17.
constexpr Named kCauses[] = {
    {0x81, "Unallocated (unassigned) number"},
    {0x82, "No route to specified transit network"},
    {0x83, "No route to destination"},
    {0x86, "Channel unacceptable"},
    {0x87, "Call awarded and being delivered in an established channel"},
    {0x90, "Normal call clearing"},
    {0x91, "User busy"},
    {0x92, "No user responding"},
    {0x93, "No answer from user (user alerted)"},
    {0x95, "Call rejected"},
    {0x96, "Number changed"},
    {0x9A, "Non-selected user clearing"},
    {0x9B, "Destination out of order"},
    {0x9C, "Invalid number format"},
    {0x9D, "Facility rejected"},
    {0x9E, "Response to STATUS ENQUIRY"},
    {0x9F, "Normal, unspecified"},
    {0xA2, "No circuit / channel available"},
    {0xA6, "Network out of order"},
    {0xA9, "Temporary failure"},
    {0xAA, "Switching equipment congestion"},
    {0xAB, "Access information discarded"},
    {0xAC, "Requested circuit / channel not available"},
    {0xAF, "Resources unavailable, unspecified"},
    {0xB1, "Quality of service unavailable"},
    {0xB2, "Requested facility not subscribed"},
    {0xB9, "Bearer capability not authorized"},
    {0xBA, "Bearer capability not presently available"},
    {0xBF, "Service or option not available, unspecified"},
    {0xC1, "Bearer capability not implemented"},
    {0xC2, "Channel type not implemented"},
    {0xC5, "Requested facility not implemented"},
    {0xC6, "Only restricted digital information bearer capability is available"},
    {0xCF, "Service or option not implemented, unspecified"},
    {0xD1, "Invalid call reference value"},
    {0xD2, "Identified channel does not exist"},
    {0xD3, "A suspended call exists, but this call identity does not"},
    {0xD4, "Call identity in use"},
    {0xD5, "No call suspended"},
    {0xD6, "Call having the requested call identity has been cleared"},
    {0xD8, "Incompatible destination"},
    {0xDB, "Invalid transit network selection"},
    {0xDF, "Invalid message, unspecified"},
    {0xE0, "Mandatory information element is missing"},
    {0xE1, "Message type non-existent or not implemented"},
    {0xE2,
     "Message not compatible with call state or message type non-existent or not "
     "implemented"},
    {0xE3, "Information element non-existent or not implemented"},
    {0xE4, "Invalid information element contents"},
    {0xE5, "Message not compatible with call state"},
    {0xE6, "Recovery on timer expiry"},
    {0xEF, "Protocol error, unspecified"},
    {0xFF, "Interworking, unspecified"},
};
// Adding or removing a row stops the build until this count is changed too, which catches a row
// lost by accident.
static_assert(std::size(kCauses) == 52);

// Keys stay below 0x80 because the caller masks the number with 0x7F before searching.
constexpr Named kMessageTypes[] = {
    {0x01, "alerting"},
    {0x02, "call proceeding"},
    {0x03, "progress"},
    {0x05, "setup"},
    {0x07, "connect"},
    {0x0D, "setup acknowledge"},
    {0x0F, "connect acknowledge"},
    {0x20, "user information"},
    {0x21, "suspend reject"},
    {0x22, "resume reject"},
    {0x25, "suspend"},
    {0x26, "resume"},
    {0x2D, "suspend acknowledge"},
    {0x2E, "resume acknowledge"},
    {0x45, "disconnect restart"},
    {0x46, "restart"},
    {0x4D, "release"},
    {0x4E, "restart acknowledge"},
    {0x5A, "release complete"},
    {0x60, "segment"},
    {0x6E, "notify"},
    {0x75, "status enquiry"},
    {0x79, "congestion control"},
    {0x7B, "information"},
    {0x7D, "status"},
};

constexpr Named kProgress[] = {
    {1, "call is not end-to-end ISDN"},
    {2, "destination is non ISDN"},
    {3, "origination is non ISDN"},
    {4, "call has returned to the ISDN"},
    {5, "interworking has occurred and has resulted in a telecommunication service change"},
    {8, "in-band information or an appropriate pattern is now available"},
};

// Elements reported by name alone, with their content ignored. This table is searched before the
// switch in InfoElementText, so an identifier added here would hide a case of the same number
// there.
constexpr Named kPlainElements[] = {
    {0x04, "bearer capability"},
    {0x0C, "called party number"},
    {0x10, "call identity"},
    {0x14, "call state"},
    {0x1C, "facility data"},
    {0x20, "network-specific facilities"},
    {0x27, "notification indicator"},
    {0x2C, "keypad facility"},
    {0x34, "signal"},
    {0x40, "information rate"},
    {0x42, "end-to-end transit delay"},
    {0x43, "transit delay selection and indication"},
    {0x44, "packet layer binary parameters"},
    {0x45, "packet layer window size"},
    {0x46, "packet size"},
    {0x47, "closed user group"},
    {0x4A, "reverse charge indication"},
    {0x78, "transit network selection"},
    {0x79, "restart indicator"},
    {0x7C, "low layer compatibility"},
    {0x7D, "high layer compatibility"},
    {0x7E, "user-user"},
    {0x7F, "escape for extension"},
};

// The value is compared at full width, not cut to a byte: 0x0104 does not match the row for 0x04.
// If a key occurred twice, the first row would win.
template <std::size_t N>
const char* lookup(const Named (&table)[N], unsigned value) {
    for (const Named& n : table)
        if (n.value == value) return n.text;
    return nullptr;
}

// Network bytes are Windows-1252 text.
QString chars(std::span<const std::uint8_t> bytes) {
    // The view takes its length from the span, so a zero byte inside the text does not end it.
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return QString::fromStdString(platform::text::cp1252ToUtf8(raw));
}

}  // namespace

QString CauseText(std::uint8_t cause) {
    // Zero gives an empty string, not the "unbekannte" text. A cause element too short to hold its
    // second byte ends up here as well, since at() supplies 0.
    if (cause == 0) return {};
    if (const char* t = lookup(kCauses, cause)) return QString::fromUtf8(t);
    return QStringLiteral("unbekannte Ursache (%1)").arg(cause);
}

QString InfoElementText(std::uint16_t& InfoNumber, std::span<const std::uint8_t> Element,
                        std::uint16_t Length) {
    // Never beyond the element, whatever Length says.
    if (Element.size() > Length) Element = Element.first(Length);
    // A missing byte reads as 0, so the cases below can name fixed positions without checking the
    // size first.
    auto at = [&](std::size_t i) -> unsigned { return i < Element.size() ? Element[i] : 0; };
    // An element with nothing at or after the given position yields an empty string, leaving just
    // the label in front.
    auto tail = [&](std::size_t from) {
        return from < Element.size() ? chars(Element.subspan(from)) : QString();
    };

    if (InfoNumber >= 0x4000) {
        QString text;
        // Needs bit 14 set and bit 0 clear. 0x4001 therefore fails this test and the next one, and
        // returns empty text with its number unchanged.
        if ((InfoNumber & 0x4001) == 0x4000) {
            std::uint32_t units = 0;
            // Lowest byte first, and fewer than four bytes are accepted: 0x2C 0x01 gives 300, an
            // empty element 0.
            for (std::size_t i = 0; i < 4 && i < Element.size(); ++i)
                units |= static_cast<std::uint32_t>(Element[i]) << (8 * i);
            text = QString::number(units);
            InfoNumber = 0x4000;
        }
        // A number with both high bits that was taken as a charge is already 0x4000 by now, so the
        // charge text is not overwritten.
        if (InfoNumber & 0x8000) {
            const unsigned type = InfoNumber & 0x7F;
            const char* name = lookup(kMessageTypes, type);
            text = name ? QString::fromUtf8(name)
                        : QStringLiteral("unbekannte Nachricht (%1)").arg(type);
            InfoNumber = 0x8000;
        }
        return text;
    }
    if (const char* plain = lookup(kPlainElements, InfoNumber)) return QString::fromUtf8(plain);
    switch (InfoNumber) {
        case 0x08:
            return CauseText(static_cast<std::uint8_t>(at(1)));
        case 0x18: {
            static const char* const kChannel[] = {"no", "B1", "B2", "other"};
            // Bit 2 takes precedence over the low two bits, which can only index 0 to 3. 0x89
            // gives "B1", 0x8C gives "D", and an empty element gives "no".
            return QStringLiteral("channel: ") +
                   ((at(0) & 4) ? QStringLiteral("D") : QString::fromUtf8(kChannel[at(0) & 3]));
        }
        case 0x1E: {
            // The top bit is dropped before the search: 0x88 becomes 8, the in-band information
            // row.
            const unsigned v = at(1) & 0x7F;
            const char* t = lookup(kProgress, v);
            return t ? QString::fromUtf8(t)
                     : QStringLiteral("unbekannte Process-Nachricht (%1)").arg(v);
        }
        case 0x28: {
            const std::size_t count = at(1);
            QString shown;
            // The second byte counts the characters that start at the third. The size test keeps
            // the subtraction from wrapping below zero, and the minimum limits a count that is too
            // large: 10 in a six-byte element shows four characters.
            if (Element.size() > 2)
                shown = chars(Element.subspan(2, std::min(count, Element.size() - 2)));
            return QStringLiteral("display: ") + shown;
        }
        case 0x29:
            // The first three bytes are printed in reverse order and the last is padded to two
            // digits: 24, 3, 9, 14, 5 gives "9.3.24 14:05".
            return QStringLiteral("%1.%2.%3 %4:%5")
                .arg(at(2))
                .arg(at(1))
                .arg(at(0))
                .arg(at(3))
                .arg(at(4), 2, 10, QLatin1Char('0'));
        // In this and the following cases the first byte is skipped and the rest is shown as text.
        case 0x6C:
            return QStringLiteral("calling party number: ") + tail(1);
        case 0x6D:
            return QStringLiteral("calling party subaddress: ") + tail(1);
        case 0x70:
            return QStringLiteral("called party number: ") + tail(1);
        case 0x71:
            return QStringLiteral("called party subaddress: ") + tail(1);
        case 0x74:
            return QStringLiteral("redirecting number: ") + tail(1);
        default:
            // Printed in decimal although the tables use hex, so 0x30 appears as "Info: 48".
            return QStringLiteral("Info: %1").arg(InfoNumber);
    }
}

}  // namespace kalvex
