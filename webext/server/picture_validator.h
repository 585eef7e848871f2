#pragma once
// Entry pictures of text fields: "#" a digit, "?" a letter, "&" a letter (upper case), "@"
// any character, "!" any character (upper case), ";" takes the next character literally,
// "*n" repeats the next term n times ("*" alone: any number of times), "[...]" is
// optional, "{...}" groups, "," separates alternatives; every other character stands for
// itself (either case).

#include <string>

namespace kep {

enum TPicResult {
    prComplete = 0,
    prIncomplete = 1,
    prEmpty = 2,
    prError = 3,
    prSyntax = 4,
    prAmbiguous = 5,
    prIncompNoFill = 6,
};

class TPictureValidator {
public:
    TPictureValidator(const char* picture, bool autoFill);
    // How far `input` satisfies the picture; prSyntax for a picture that is not well formed.
    TPicResult Picture(std::string& input, bool autoFill);
    // An empty input or one that completes the picture.
    bool IsValid(const char* input);
    bool SyntaxCheck() const;

private:
    std::string picture;
    bool autoFill;
};

}  // namespace kep
