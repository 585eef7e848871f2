/* A scanner backend for the tests whose picture parameters are whatever the test sets in
 * FAKE_SCANNER_PARAMETERS: "format depth pixels_per_line bytes_per_line lines" (format 0
 * gray, 1 RGB).  It has one device, "fake", no options, and sends lines x bytes_per_line
 * bytes of mid gray. */
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const SANE_Device device = {"fake", "Test", "Fake scanner", "flatbed scanner"};
/* The null entry ends the list, which callers walk without a count. */
static const SANE_Device* devices[] = {&device, NULL};
/* Filled by sane_fake_start and handed out by sane_fake_get_parameters, so a start has to come
   first. */
static SANE_Parameters parameters;
/* Bytes of the current frame still to be sent: set at the start, lowered by each read. */
static long left;

/* SANE's dll backend finds these functions by name, sane_<backend>_<call>, so "fake" must match
   the line in dll.conf. */
SANE_Status sane_fake_init(SANE_Int* version, SANE_Auth_Callback authorize) {
    (void)authorize;
    if (version) *version = SANE_VERSION_CODE(1, 0, 0);
    return SANE_STATUS_GOOD;
}

void sane_fake_exit(void) {}

SANE_Status sane_fake_get_devices(const SANE_Device*** list, SANE_Bool local) {
    (void)local;
    *list = devices;
    return SANE_STATUS_GOOD;
}

/* Any name opens the one device. Its address serves as the handle merely because it is not null,
   which AcquireToFile would take for a failed open. */
SANE_Status sane_fake_open(SANE_String_Const name, SANE_Handle* handle) {
    (void)name;
    *handle = (SANE_Handle)&device;
    return SANE_STATUS_GOOD;
}

void sane_fake_close(SANE_Handle handle) { (void)handle; }

const SANE_Option_Descriptor* sane_fake_get_option_descriptor(SANE_Handle handle, SANE_Int n) {
    /* Static, because the caller uses the descriptor after this function has returned. */
    static SANE_Option_Descriptor count;
    count.name = SANE_NAME_NUM_OPTIONS;
    count.title = "";
    count.desc = "";
    count.type = SANE_TYPE_INT;
    count.size = sizeof(SANE_Word);
    count.cap = SANE_CAP_SOFT_DETECT;
    (void)handle;
    return n == 0 ? &count : NULL;
}

SANE_Status sane_fake_control_option(SANE_Handle handle, SANE_Int n, SANE_Action action,
                                     void* value, SANE_Int* info) {
    (void)handle;
    if (info) *info = 0;
    /* The count of 1 is option 0 itself, so a search for settable options that starts at 1 finds
       none. */
    if (n == 0 && action == SANE_ACTION_GET_VALUE) {
        *(SANE_Word*)value = 1;
        return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_INVAL;
}

SANE_Status sane_fake_get_parameters(SANE_Handle handle, SANE_Parameters* p) {
    (void)handle;
    *p = parameters;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_fake_start(SANE_Handle handle) {
    int format = 0, depth = 8, ppl = 1, bpl = 1, lines = 1;
    const char* text = getenv("FAKE_SCANNER_PARAMETERS");
    (void)handle;
    /* Read anew at each start, so a test can change the variable between scans. Fields missing at
       the end of the text keep the defaults above. */
    if (text) sscanf(text, "%d %d %d %d %d", &format, &depth, &ppl, &bpl, &lines);
    parameters.format = format ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
    parameters.last_frame = SANE_TRUE;
    parameters.depth = depth;
    parameters.pixels_per_line = ppl;
    parameters.bytes_per_line = bpl;
    parameters.lines = lines;
    /* The size follows the stated line length, right or wrong for the pixels: "1 8 100 10 10"
       sends 100 bytes, though a single line of such pixels needs 300. */
    left = (long)bpl * lines;
    return SANE_STATUS_GOOD;
}

SANE_Status sane_fake_read(SANE_Handle handle, SANE_Byte* data, SANE_Int most, SANE_Int* length) {
    (void)handle;
    *length = 0;
    /* For "1 8 100 300 4" a read with a 64 KiB buffer gets all 1200 bytes, and the next one gets
       EOF. A product of zero or less gives EOF at once. */
    if (left <= 0) return SANE_STATUS_EOF;
    *length = left < most ? (SANE_Int)left : most;
    memset(data, 0x80, (size_t)*length);
    left -= *length;
    return SANE_STATUS_GOOD;
}

void sane_fake_cancel(SANE_Handle handle) { (void)handle; }

SANE_Status sane_fake_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
    (void)handle;
    return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status sane_fake_get_select_fd(SANE_Handle handle, SANE_Int* fd) {
    (void)handle;
    (void)fd;
    return SANE_STATUS_UNSUPPORTED;
}
