#pragma once
// Module `CGI`: web requests for programs of the formula language.  It decodes the form
// input of a request (a URL-encoded body) into a table of named fields, fetches server
// variables and writes text and HTML to the response, all through the three CGI host
// procedures of engine_hooks.h (by default: the process environment, standard output and
// standard input, as a classic CGI process has them).
//
// Form fields whose names match "TEXT*" (text areas) are also captured whole into
// `RAMTEXT` and kept as a named copy for the request, so that a program can get texts
// longer than 255 characters: `CgiGetField` of such a name puts the copy back into
// `RAMTEXT`.  The next `CgiInit` drops the copies of the request before.
//
// Variables that a formula sets ("set:NAME=VALUE") are kept in a table of the engine, not
// in the process environment (a web server runs its threads beside the engine); the
// default variable procedure looks there first.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

// Decodes the request body (CONTENT_LENGTH bytes, read one at a time) into the field table.
void CgiInit();
// The server variable (OEM, at most 255 characters); empty when the host has none.
std::string CgiGetServerVar(std::string_view name);
// The form field's value, empty when absent; a "TEXT*" field's capture goes back into
// `RAMTEXT`.
std::string CgiGetField(std::string_view name);
void CgiClear();
// A new request of the host: its program finds no form input of the request before.  The
// field table is emptied, the captured texts are dropped, and `RAMTEXT` is emptied when it
// holds a form text that `CgiInit` or `CgiGetField` put there.
void CgiNewRequest();
// The number of fields in the table.
std::size_t CgiFieldCount();

// The text unchanged to the response; with CR LF; as HTML, one host call per character.
void CgiWriteText(std::string_view text);
void CgiWriteLine(std::string_view text);
void CgiWriteHtml(std::string_view text);
// The HTML form of one OEM character: its entity, a numeric character reference of its
// Unicode code point for other codes above 127, else the character itself.
std::string CharToHtml(uint8_t c);
// Two hex digits ('0'-'9', 'A'-'F', 'a'-'f'; any other character counts 0).
uint8_t HexPairToByte(char high, char low);

// "set:NAME=VALUE" sets the variable in the engine's table and gives "set"; any other name
// gives the server variable as the host gives it (no code-page conversion).
std::string EnvironmentValue(std::string_view name);
// `CgiGetField`.
std::string CgiParamValue(std::string_view name);
// The engine's own variables: empty the table.
void ClearEngineVariables();

// The unit's start: an empty field table and variable table, no captures.
void InitCgi();

}  // namespace vortelle
