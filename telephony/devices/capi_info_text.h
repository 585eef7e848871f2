#pragma once
// Texts of CAPI information reports and of disconnection causes.  The main window looks
// for words in them (such as "busy" in a cause), so they are part of the interface.

#include <QString>
#include <cstdint>
#include <span>

namespace kalvex {

// The text of an information report.  InfoNumber is the CAPI info number: 0x00xx for an
// information element (its identifier), 0x4000 and up for charging information, 0x8000
// and up for a message type; charging numbers become 0x4000 and message types 0x8000.
// Element is the element's content without its length byte and Length that length; no
// byte beyond Element is ever read.  For a disconnection: number 8 with the bytes 0x00 and
// the cause value.
QString InfoElementText(std::uint16_t& InfoNumber, std::span<const std::uint8_t> Element,
                        std::uint16_t Length);

// The Q.850 cause name of a cause byte (extension bit included); '' for 0, else
// "unbekannte Ursache (n)".
QString CauseText(std::uint8_t cause);

}  // namespace kalvex
