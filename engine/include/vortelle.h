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

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(FieldSpec) == 562, "FieldSpec layout");
#else
_Static_assert(sizeof(FieldSpec) == 562, "FieldSpec layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORTELLE_H */
