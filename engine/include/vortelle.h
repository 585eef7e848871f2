#ifndef VORTELLE_H
#define VORTELLE_H
/*
 * Public interface of the table database engine libvortelle.so.
 *
 * Texts passed in and handed out are Windows-1252 ("ANSI"), zero-terminated.  Records that
 * hold no pointers keep their exact byte layout (packed, little-endian).
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/*
 * Description of one data field (562 bytes).  Filled by RynTableGetFieldSpec; the same
 * layout describes fields to RynRltnCreate and RynRltnRestructure.  Only the bytes that
 * apply to the field's type are written.
 */
typedef struct FieldSpec {
    uint16_t Index;         /* 0: the index asked for */
    char Name[41];          /* 2: field name, at most 40 characters */
    uint8_t Attributes;     /* 43: 1 calculated, 2 range or condition, 4 calculated-field
                               option, 8 value carries a "set" byte (N field: unique index) */
    char Formula[256];      /* 44: formula text, or minimum CR LF maximum of a range */
    char TypeText[256];     /* 300: choice texts, index description, linked relation name */
    uint16_t Type;          /* 556: field type (C is reported as S) */
    union {                 /* 558: */
        uint16_t Length;    /* S: maximum length; F: decimals; C: 1 */
        uint32_t AutoStart; /* N: start value of the auto numbers */
    } Size;
} FieldSpec;

/*
 * A command the host adds to the formula language (67 bytes, RynRegisterCommands).
 */
typedef struct RegisteredCommand {
    uint16_t Code;          /* 0: the command's code (unique modulo 256) */
    char Name[41];          /* 2: its name, zero-terminated */
    char ArgumentTypes[21]; /* 43: one letter per argument ('S' text, 'R' number, ...) */
    uint16_t ArgumentCount; /* 64: how many of the arguments are required */
    char ResultType;        /* 66: 'S', 'R', 'O' (an object's number) or ' ' (none) */
} RegisteredCommand;

#pragma pack(pop)

/*
 * The arguments of a registered command, handed to the host's command procedure.  The
 * items carry pointers, so the block has the platform's natural layout (a type letter and
 * a pointer per item) rather than packed items.  Item 0 is the result: a 256-byte buffer
 * into which the host writes a zero-terminated text or, for 'R' and 'O', a double (or the
 * host points the item elsewhere); item 1 points to a double holding the number of the
 * object the command is called on (0 when none); items 2 and on are the arguments: 'S' a
 * zero-terminated text, 'R' a double.  The procedure answers 0 when done; any other
 * answer is a failure.
 */
typedef struct CommandParamItem {
    char Type;
    void* Value;
} CommandParamItem;

typedef struct CommandParamBlock {
    CommandParamItem Items[20];
} CommandParamBlock;

#ifdef __cplusplus
static_assert(sizeof(FieldSpec) == 562, "FieldSpec layout");
static_assert(sizeof(RegisteredCommand) == 67, "RegisteredCommand layout");
#else
_Static_assert(sizeof(FieldSpec) == 562, "FieldSpec layout");
_Static_assert(sizeof(RegisteredCommand) == 67, "RegisteredCommand layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORTELLE_H */
