// sample_relation: looks at and changes a relation of a sample project for the browser tests,
// while no server has it open.
//   sample_relation count FILE.REL                  prints the number of records
//   sample_relation memo FILE.REL RECORD FIELD TEXT  writes TEXT into the memo field of the
//                                                    record (its number, from 1)

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vortelle.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: sample_relation count FILE.REL\n"
                 "       sample_relation memo FILE.REL RECORD FIELD TEXT\n");
    return 2;
}

int writeMemo(TableHdl table, const char* record, const char* field, const std::string& text) {
    if (RynTableSetRecNo(table, std::atoi(record)) < 0 || RynTableEdit(table) != 0) return 1;
    if (RynTableInitPutMemo(table, field) != 0) return 1;
    const bool written =
        RynTablePutMemoBlock(text.data(), static_cast<uint16_t>(text.size())) ==
        static_cast<int16_t>(text.size());
    if (RynTableDonePutMemo(table, field) != 0 || !written) return 1;
    return RynTableEditConfirm(table) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool count = argc == 3 && std::strcmp(argv[1], "count") == 0;
    const bool memo = argc == 6 && std::strcmp(argv[1], "memo") == 0;
    if (!count && !memo) return usage();
    if (memo && std::strlen(argv[5]) > 30000) return usage();
    const int16_t relation = RynRltnOpen(argv[2], "", 0, 0xFFFF);
    if (relation <= 0) {
        std::fprintf(stderr, "sample_relation: cannot open %s (%d)\n", argv[2], relation);
        return 1;
    }
    const TableHdl table = RynTableCreate(static_cast<uint8_t>(relation));
    int status = 0;
    if (count) {
        std::printf("%ld\n", static_cast<long>(RynTableRecordCount(table)));
    } else if ((status = writeMemo(table, argv[3], argv[4], argv[5])) != 0) {
        std::fprintf(stderr, "sample_relation: cannot write the memo\n");
    }
    RynTableDelete(table);
    RynRltnCloseAll();
    return status;
}
