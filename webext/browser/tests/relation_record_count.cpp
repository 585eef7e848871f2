// relation_record_count FILE.REL: prints the number of records of a relation (for the
// browser tests, which look at the tables after the server has gone).

#include <cstdio>

#include "vortelle.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: relation_record_count FILE.REL\n");
        return 2;
    }
    const int16_t relation = RynRltnOpen(argv[1], "", 0, 0xFFFF);
    if (relation <= 0) {
        std::fprintf(stderr, "relation_record_count: cannot open %s (%d)\n", argv[1], relation);
        return 1;
    }
    const TableHdl table = RynTableCreate(static_cast<uint8_t>(relation));
    std::printf("%ld\n", static_cast<long>(RynTableRecordCount(table)));
    RynTableDelete(table);
    RynRltnCloseAll();
    return 0;
}
