/* A host killed in the middle of a change, right after each of its writes in turn (every
 * pwrite and every cut of a file): appends that split the root of an index, an edit that
 * moves the record's keys in every index, a delete that moves the last record into the
 * hole, a memo rewrite and a blob write, the rename of a word in a word relation of a
 * full-text index built for keys only (its records live only in its ID index), and
 * CLEARDAT of the table, each alone and in multi-user mode.  After each kill a fresh station without write rights and one
 * with full rights (the one or the other first) find the change done whole or not at all:
 * every record with its memo and blob, and every index reaching every record once, in
 * order.
 *
 * With an error named (ENOSPC or EIO) each write fails in turn with it instead, as on a
 * full disk or a failing drive, and the host closes the relation as usual: a change that
 * answered an error (naming a file) left the table as it was, one that answered success
 * is done whole, for every station that comes after.
 *
 * VORTELLE_KILL_CARDS sets the cards of the table the edits and deletes run on (220). */
#define _GNU_SOURCE
#include "c_harness.h"
#include "kill_support.h"

/* The change in flight: an append of `to`, or `from` rewritten as `to`, or `from` deleted,
 * or a word renamed. */
enum Kind { APPEND, EDIT, DELETE, RENAME_WORD, CLEAR };
static enum Kind kind;
static Card from, to;
static Model before, after;
/* The station the changing process is, 0 alone. */
static uint32_t changer;
/* The error each write fails with in turn, 0 to kill the process at it. */
static int failure;

/* ---- A keys-only table: the words of a full-text index built for keys only ------------ */

#define WORDS 400
#define RENAMED 5

/* A full-text word relation: its ID index holds the word and its number, the whole record. */
static const HarnessField word_fields[] = {
    {"WORT", 1, 30, NULL, NULL, 0},
    {"NR", 9, 0, "WORT,NR", NULL, 0},
};
static const HarnessField text_fields[] = {
    {"NR", 9, 0, "TITEL", NULL, 0},
    {"TITEL", 1, 100, NULL, NULL, 0},
    {"VOLLTEXT", 12, 0, "WORTE", NULL, 0},
};

static void word_of(int i, int renamed, char* word) {
    snprintf(word, 16, "%sW%04d", renamed ? "Z" : "", i);
}

/* The texts, one word of their own each, and the word relation built for keys only. */
static int make_words(void) {
    if (harness_create("WORTE.DAT", word_fields, 2) != 0 ||
        harness_create("TEXTE.DAT", text_fields, 3) != 0) {
        return 0;
    }
    const int16_t words = RynRltnOpen("WORTE.DAT", "", 0, 0xFFFF);
    const int16_t texts = RynRltnOpen("TEXTE.DAT", "", 0, 0xFFFF);
    if (words <= 0 || texts <= 0 || RynBuildRelations("\0") != 0) return 0;
    const TableHdl t = RynTableCreate(RynGetRltnHdl("TEXTE"));
    for (int i = 1; i <= WORDS; ++i) {
        char word[16];
        word_of(i, 0, word);
        if (RynTableAppend(t) != 0 || RynTableSetStr(t, "TITEL", word) != 0 ||
            RynTableAppendConfirm(t) != 0) {
            return 0;
        }
    }
    RynTableDelete(t);
    FullTextParams p;
    memset(&p, 0, sizeof p);
    p.WordRelation = "WORTE.DAT";
    p.FullTextField = "VOLLTEXT";
    p.Fields = "TITEL\0";
    p.ExtraChars = "0123456789";
    p.StopWordFile = "";
    p.WeightField = "";
    p.Options[1] = 1;
    p.Options[4] = 1; /* keys only */
    const int ok = RynRltnCreateFullTextIndex(RynGetRltnHdl("TEXTE"), &p, NULL) == 0;
    RynRltnCloseAll();
    return ok;
}

static TableHdl open_words(uint16_t rights) {
    const int16_t r = RynRltnOpen("WORTE.DAT", "", 0, rights);
    return r > 0 ? RynTableCreate((uint8_t)r) : -1;
}

static int rename_word(TableHdl t) {
    char word[16], renamed[16];
    word_of(RENAMED, 0, word);
    word_of(RENAMED, 1, renamed);
    char found[64] = "";
    const int32_t n = RynTableFindRec(t, "WORTE.ID", word, NULL);
    return n > 0 && RynTableSetRecNo(t, n) == n &&
           RynTableGetStr(t, "WORT", found, sizeof found) == 0 && strcmp(found, word) == 0 &&
           RynTableEdit(t) == 0 && RynTableSetStr(t, "WORT", renamed) == 0 &&
           RynTableEditConfirm(t) == 0;
}

/* Whether a fresh station of these rights finds every word once, the one renamed or not:
 * 0 not, 1 renamed, -1 neither (the reason in why). */
static int words_found(uint16_t rights, char* why) {
    const TableHdl t = open_to_check(open_words, rights, why);
    if (t < 0) return -1;
    static unsigned char seen[WORDS + 1];
    memset(seen, 0, sizeof seen);
    int found = 0, renamed = -1;
    int32_t r = RynTableFirst(t);
    for (; r >= 0 && why[0] == '\0'; r = RynTableMoveBy(t, 1)) {
        char word[64] = "";
        RynTableGetStr(t, "WORT", word, sizeof word);
        const int z = word[0] == 'Z';
        const int i = atoi(word + 1 + z);
        if (i < 1 || i > WORDS || seen[i] || (z && i != RENAMED)) {
            snprintf(why, 200, "word \"%.40s\" unknown or twice", word);
        } else {
            seen[i] = 1;
            ++found;
            if (i == RENAMED) renamed = z;
        }
    }
    if (why[0] == '\0' && (r != -11 || found != WORDS || renamed < 0)) {
        snprintf(why, 200, "%d of %d words (the walk ended with %d)", found, WORDS, (int)r);
    }
    close_cards(t);
    return why[0] == '\0' ? renamed : -1;
}

/* As stations_find for the word relation: 0 before the rename, 1 after it, -1 when the two
 * stations found neither, or not the same (the reason in why). */
static int words_find(uint32_t killed, int full_first, int may_before, char* why) {
    int matched = -2;
    for (int pass = 0; pass < 2; ++pass) {
        const uint16_t rights = (pass == 0) == (full_first != 0) ? 0xFFFF : 0;
        station(killed != 0 ? 900u + (uint32_t)pass : 0u);
        why[0] = '\0';
        const int found = words_found(rights, why);
        if (found < 0 || (found == 0 && !may_before) || (matched >= 0 && found != matched)) {
            if (why[0] == '\0')
                snprintf(why, 200, "rights %u find the word %s", (unsigned)rights,
                         found == 0 ? "not renamed" : "renamed");
            matched = -1;
            break;
        }
        matched = found;
    }
    station(0);
    return matched;
}

/* CLEARDAT of the card table, through the formula language as a program runs it: 1 when it
 * answered success. */
static int clear_cards(TableHdl t) {
    static char tokens[512];
    char out[64] = "";
    if (RynTokenize(t, tokens, "CLEARDAT(1)") != 0) return 0;
    return RynExecMacro(t, out, tokens, sizeof out - 1, 0) == 0 && strcmp(out, "0") == 0;
}

static TableHdl open_changed(void) {
    return kind == RENAME_WORD ? open_words(0xFFFF) : open_cards(0xFFFF);
}

static int run_change(TableHdl t) {
    switch (kind) {
        case APPEND:
            return append_card(t, &to);
        case EDIT:
            return edit_card(t, &from, &to);
        case DELETE:
            return delete_card(t, from.name);
        case RENAME_WORD:
            return rename_word(t);
        case CLEAR:
            return clear_cards(t);
    }
    return 0;
}

/* Runs the change in a station that dies right after its k-th write; 1 when it completed. */
static int run_killed_at(long k) {
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        station(changer);
        const TableHdl t = open_changed();
        writes_left = k;
        if (t >= 0 && run_change(t)) _exit(0);
        char error[128] = "";
        RynGetLastError(error, sizeof error);
        printf("FAIL the change refused: %s\n", error);
        fflush(stdout);
        _exit(1);
    }
    int status = -1;
    if (child <= 0 || waitpid(child, &status, 0) != child) return 0;
    if (WIFEXITED(status)) {
        CHECK_EQ(WEXITSTATUS(status), 0);
        return 1;
    }
    CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return 0;
}

/* Whether the last error names a file of the table changed; else it is shown. */
static int error_names_file(long k) {
    char text[128] = "";
    const int16_t error = RynGetLastError(text, sizeof text);
    if (error != 0 && (strstr(text, "KARTEI") != NULL || strstr(text, "NAMEN") != NULL ||
                       strstr(text, "BETRAG") != NULL || strstr(text, "WORTE") != NULL)) {
        return 1;
    }
    printf("FAIL the change refused at write %ld with the error %d \"%s\"\n", k, (int)error, text);
    fflush(stdout);
    return 0;
}

/* Runs the change in a station whose k-th write fails, then closes the relation: 1 when
 * the failing write never came (the change completed); otherwise *answered tells whether
 * the change answered success. */
static int run_failed_at(long k, int* answered) {
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        station(changer);
        const TableHdl t = open_changed();
        if (t < 0) _exit(8);
        fail_errno = failure;
        writes_left = k;
        const int ok = run_change(t);
        writes_left = 0;
        int code = (ok ? 0 : 1) | (fail_hit ? 2 : 0);
        if (!ok && !error_names_file(k)) code |= 4;
        close_cards(t);
        _exit(code);
    }
    int status = -1;
    if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 7) {
        printf("FAIL the changing station ended with %d\n", status);
        *answered = 1;
        return 1;
    }
    const int code = WEXITSTATUS(status);
    CHECK((code & 4) == 0);
    *answered = (code & 1) == 0;
    if ((code & 2) != 0) return 0;
    CHECK(*answered);
    return 1;
}

/* The table as the next stations find it is the one before the change (not once it
 * completed) or the one after it, for both stations alike. */
static int check_killed(const char* what, long k, int completed) {
    char why_before[200], why_after[200];
    uint16_t rights = 0;
    if (kind == RENAME_WORD) {
        if (words_find(changer, k % 2, !completed, why_after) >= 0) return 1;
        printf("FAIL %s%s killed after write %ld: %s\n", what, changer != 0 ? " in net mode" : "",
               k, why_after);
        return 0;
    }
    if (stations_find(changer, k % 2, completed ? NULL : &before, &after, why_before, why_after,
                      &rights) >= 0) {
        return 1;
    }
    printf("FAIL %s%s killed after write %ld, station of rights %u: before: %s; after: %s\n",
           what, changer != 0 ? " in net mode" : "", k, (unsigned)rights,
           why_before[0] != '\0' ? why_before : "-", why_after);
    return 0;
}

/* After a failed write the table is the one before the change when it answered an error,
 * the one after it when it answered success. */
static int check_failed(const char* what, long k, int answered) {
    char why_before[200] = "", why_after[200] = "";
    uint16_t rights = 0;
    if (kind == RENAME_WORD) {
        const int found = words_find(changer, k % 2, !answered, why_after);
        if (found == (answered ? 1 : 0)) return 1;
        printf("FAIL %s%s, write %ld failing, answered %s: %s\n", what,
               changer != 0 ? " in net mode" : "", k, answered ? "success" : "an error",
               found >= 0 ? "the word found renamed" : why_after);
        return 0;
    }
    /* (CLEARDAT cannot go back once the count of 0 is written: after an error the table
     * is the one before or the empty one) */
    if (stations_find(changer, k % 2, answered ? NULL : &before,
                      answered || kind == CLEAR ? &after : NULL, why_before, why_after,
                      &rights) >= 0) {
        return 1;
    }
    printf("FAIL %s%s, write %ld failing, answered %s, station of rights %u: %s\n", what,
           changer != 0 ? " in net mode" : "", k, answered ? "success" : "an error",
           (unsigned)rights, answered ? why_after : why_before);
    return 0;
}

/* Kills the change at each of its writes in turn (or fails each write in turn), each time
 * on the files as they were before it, until it completes; then leaves the table as the
 * change made it. */
static void at_each_write(const char* what) {
    empty_folder("base");
    copy_folder(".", "base");
    int completed = 0;
    long k = 1;
    for (; k < 2000 && !completed; ++k) {
        empty_folder(".");
        copy_folder("base", ".");
        int ok = 0;
        if (failure != 0) {
            int answered = 0;
            completed = run_failed_at(k, &answered);
            ok = check_failed(what, k, answered);
        } else {
            completed = run_killed_at(k);
            ok = check_killed(what, k, completed);
        }
        if (ok) {
            ++harness_passed;
        } else {
            ++harness_failed;
        }
    }
    CHECK(completed);
    CHECK(k > 3);
    printf("%s%s: %ld %s points\n", what, changer != 0 ? " in net mode" : "", k - 1,
           failure == ENOSPC ? "ENOSPC"
           : failure == EIO  ? "EIO"
                             : "kill");
    before = after;
}

/* The table brought to the number of cards, alone. */
static void grow_to(int cards) {
    station(0);
    const TableHdl t = open_cards(0xFFFF);
    while (before.count < cards) {
        Card c = new_card(&before);
        CHECK(append_card(t, &c));
        before.cards[before.count++] = c;
    }
    close_cards(t);
}

static void append_killed(int cards) {
    /* Up to the cards before the one in flight, appended for good. */
    grow_to(cards);
    kind = APPEND;
    after = before;
    to = new_card(&after);
    after.cards[after.count++] = to;
    before.next_key = after.next_key;
    char what[64];
    snprintf(what, sizeof what, "append of card %d", cards + 1);
    at_each_write(what);
}

static void edit_killed(const char* what, int index, int name, int fields, int memo, int blob) {
    kind = EDIT;
    from = before.cards[index];
    to = from;
    if (name) card_name(to.key, to.key % 9 + 1, to.name);
    if (fields) {
        snprintf(to.ort, sizeof to.ort, "%s", towns[(to.key + 3) % 7]);
        to.betrag = (to.betrag + 500) % 1000;
    }
    to.memo += memo;
    to.blob += blob;
    after = before;
    after.cards[index] = to;
    at_each_write(what);
}

static void rename_word_killed(uint32_t mode_station) {
    changer = 0;
    station(0);
    empty_folder(".");
    CHECK(make_words());
    changer = mode_station;
    kind = RENAME_WORD;
    at_each_write("rename in a keys-only table");
}

static void delete_killed(int index) {
    kind = DELETE;
    from = before.cards[index];
    after = before;
    after.cards[index] = after.cards[--after.count];
    at_each_write("delete that moves the last record");
}

static void clear_killed(void) {
    kind = CLEAR;
    after = before;
    after.count = 0;
    at_each_write("CLEARDAT of the table");
}

/* Every kind of change on a card table made for the mode.  The part "appends" runs the two
 * appends, "edits" the edit and the delete, "chains" the memo and blob writes and the
 * keys-only rename, "changes" edits and chains, "clears" only CLEARDAT, anything else
 * all. */
static void every_change(uint32_t mode_station, const char* part) {
    if (strcmp(part, "clears") == 0 || part[0] == '\0' || strcmp(part, "all") == 0) {
        changer = 0;
        station(0);
        empty_folder(".");
        CHECK(make_cards(&before, 60));
        changer = mode_station;
        clear_killed();
        if (strcmp(part, "clears") == 0) return;
    }
    const int appends =
        strcmp(part, "edits") != 0 && strcmp(part, "chains") != 0 && strcmp(part, "changes") != 0;
    const int edits = strcmp(part, "appends") != 0 && strcmp(part, "chains") != 0;
    const int chains = strcmp(part, "appends") != 0 && strcmp(part, "edits") != 0;
    changer = 0;
    station(0);
    empty_folder(".");
    CHECK(make_cards(&before, 0));
    changer = mode_station;
    /* The 51st card splits the root of the number index (50 keys to a page), the 215th the
     * roots of the ID and name indexes (214 to a page). */
    if (appends) {
        append_killed(50);
        append_killed(214);
    }
    if (!edits && !chains) return;
    const int cards = env_number("VORTELLE_KILL_CARDS", 220);
    grow_to(cards);
    if (edits) {
        edit_killed("edit that moves every key", cards / 2, 1, 1, 0, 0);
        delete_killed(0);
    }
    if (chains) {
        edit_killed("memo rewrite", cards / 3, 0, 0, 1, 0);
        edit_killed("blob write", cards / 4, 0, 0, 0, 1);
        rename_word_killed(mode_station);
    }
}

/* "alone" or "net" runs the one mode only; a part after it (see every_change), and then
 * "ENOSPC" or "EIO" the error each write fails with in turn ("errors": the one, then the
 * other). */
int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    const char* part = argc > 2 ? argv[2] : "";
    const char* error = argc > 3 ? argv[3] : "";
    harness_enter();
    CHECK(mkdir("base", 0700) == 0);
    const int both = strcmp(error, "errors") == 0;
    for (int pass = 0; pass < (both ? 2 : 1); ++pass) {
        failure = both                           ? (pass == 0 ? ENOSPC : EIO)
                  : strcmp(error, "ENOSPC") == 0 ? ENOSPC
                  : strcmp(error, "EIO") == 0    ? EIO
                                                 : 0;
        if (strcmp(mode, "net") != 0) every_change(0, part);
        if (strcmp(mode, "alone") != 0) every_change(101, part);
    }
    return harness_leave();
}
