#pragma once
// HTML character entities and the engine's OEM characters, and HTML pages written from a
// memo with a few attributes rewritten for publishing.

#include <cstdint>
#include <string>

namespace vortelle {

struct FormulaHookSet;

// The character of an entity name given without "&" and ";"; "?" for an unknown name.
// Numeric entities are Unicode characters (128 to 159 those of Windows-1252, as browsers
// read them); 0 and characters the OEM code page lacks are unknown (a zero byte would end a
// stored text).
char HtmlEntityToOem(const std::string& name);
// Replaces the entities of a text by their characters; unknown entities stay as written.
void DecodeHtmlEntities(std::string& text);
// Decodes the memo of a field of the relation's current record; a changed memo is stored
// again and the record rewritten.
void DecodeMemoEntities(uint8_t rltn, uint16_t field);
// Writes the characters that HTML reserves and those from 128 up as entities, by name or by
// their Unicode number; characters in keep stay.  0, or 1 when the result had to be cut at 255 characters.
int16_t OemToHtmlEntities(std::string& text, const std::string& keep);

// Writes the HTML page in the memo of a field of the current record to outputFile, behind a
// BASE element for baseUrl, with the BODY tag's text colour forced to black (unless its
// background is black), its background image and the images' sources replaced.  0, or 1
// when the output file cannot be created.
int16_t RewriteHtmlPage(uint8_t rltn, uint16_t field, const std::string& outputFile,
                        const std::string& baseUrl, const std::string& imageSource,
                        const std::string& background);
// The tag text between "<" and ">" with its attributes rewritten as above.
std::string RewriteHtmlTag(const std::string& tag, const std::string& imageSource,
                           const std::string& background);

// Plugs the conversions into the formula language (a set the caller installs).
void InitHtmlEntities(FormulaHookSet& hooks);

}  // namespace vortelle
