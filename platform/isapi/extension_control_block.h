#ifndef PLATFORM_ISAPI_EXTENSION_CONTROL_BLOCK_H
#define PLATFORM_ISAPI_EXTENSION_CONTROL_BLOCK_H
/*
 * The interface between the web server kep-httpd and an extension library it loads.
 *
 * An extension is a shared library exporting
 *   int      GetExtensionVersion(ExtensionVersionInfo* info);   called once after loading
 *   uint32_t HttpExtensionProc(ExtensionControlBlock* ecb);     called for every request
 *   int      TerminateExtension(uint32_t flags);                called once at shutdown
 * (C linkage).  HttpExtensionProc runs on one of the server's workers, for many requests at
 * once (as many as the server's --threads).  The control block and everything
 * it points to belong to the server and stay valid until HttpExtensionProc returns.
 *
 * The request body is taken whole before the extension is called: `data` holds its first
 * `availableBytes` bytes (at most 48 KB), ReadClient hands out the rest in order.
 * Texts are bytes as the client sent them; they are zero-terminated.
 *
 * The response: the extension either sends a header with ServerSupportFunction
 * (ExtensionRequestSendResponseHeader) before writing, or writes CGI-style header lines
 * ("Name: value", ended by an empty line) at the start of its output; otherwise the
 * response is "200 OK" with "Content-Type: text/html; charset=windows-1252".  Output goes
 * out whole, with its length, when HttpExtensionProc returns; a call that runs on for a
 * while after its head is decided, or writes more than 1 MB, streams its response (the
 * connection closes after it), and its WriteClient calls wait for the client.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this interface, in ExtensionControlBlock.serverVersion. */
#define EXTENSION_INTERFACE_VERSION 0x00020000u

/* Results of HttpExtensionProc. */
#define EXTENSION_STATUS_SUCCESS 1u
#define EXTENSION_STATUS_SUCCESS_AND_KEEP_CONN 2u
#define EXTENSION_STATUS_ERROR 4u

/* Flag of WriteClient: the call returns when the bytes are taken. */
#define EXTENSION_IO_SYNC 1u

/*
 * Requests of ServerSupportFunction.
 * ExtensionRequestSendResponseHeader: `buffer` is the status text ("302 Found"; null means
 * "200 OK"), `extra` the header lines as one text ("Name: value\r\n..." ending with an
 * empty line or not).  Only the first header of a response is sent; later ones fail.
 */
#define ExtensionRequestSendResponseHeader 3u

/* Opaque id of one request's connection. */
typedef struct ExtensionConnection* ExtensionConnectionId;

/*
 * Copies the server variable `name` with its terminating zero into `buffer`, whose size
 * in bytes (zero included) is *size; on return *size is the length copied, zero included.
 * Returns 0, with *size set to the room needed, when the buffer is too small; returns 0
 * with *size 0 when the name is unknown (buffer then holds an empty text when it has room).
 */
typedef int (*GetServerVariableProc)(ExtensionConnectionId connection, const char* name,
                                     void* buffer, uint32_t* size);
/* Sends *bytes bytes to the client; 0 when the client is gone, or took nothing for the
 * server's write time-out (its connection is then closed).  *bytes = bytes taken. */
typedef int (*WriteClientProc)(ExtensionConnectionId connection, const void* buffer,
                               uint32_t* bytes, uint32_t flags);
/* Reads up to *bytes bytes of the body beyond the pre-read part; *bytes = bytes given,
 * 0 at the end of the body. */
typedef int (*ReadClientProc)(ExtensionConnectionId connection, void* buffer, uint32_t* bytes);
typedef int (*ServerSupportFunctionProc)(ExtensionConnectionId connection, uint32_t request,
                                         void* buffer, uint32_t* size, void* extra);

typedef struct ExtensionControlBlock {
    uint32_t size;          /* sizeof(ExtensionControlBlock) */
    uint32_t serverVersion; /* EXTENSION_INTERFACE_VERSION */
    ExtensionConnectionId connection;
    uint32_t httpStatusCode; /* status of the response, once known */
    char logData[80];        /* free text the extension may leave for the server's log */
    const char* method;      /* "GET", "POST", ... */
    const char* queryString; /* the raw query, without "?"; "" when none */
    const char* pathInfo;    /* the request path */
    const char* contentType; /* "" when none */
    uint32_t totalBytes;     /* length of the whole body */
    uint32_t availableBytes; /* bytes in `data` */
    const uint8_t* data;     /* the pre-read part of the body */
    GetServerVariableProc GetServerVariable;
    WriteClientProc WriteClient;
    ReadClientProc ReadClient;
    ServerSupportFunctionProc ServerSupportFunction;
} ExtensionControlBlock;

typedef struct ExtensionVersionInfo {
    uint32_t extensionVersion;
    char extensionDescription[256];
} ExtensionVersionInfo;

typedef int (*GetExtensionVersionProc)(ExtensionVersionInfo* info);
typedef uint32_t (*HttpExtensionProcProc)(ExtensionControlBlock* ecb);
typedef int (*TerminateExtensionProc)(uint32_t flags);

/* Flag of TerminateExtension: the server is shutting down and unloads the extension. */
#define EXTENSION_TERMINATE_MUST_UNLOAD 1u

#ifdef __cplusplus
}
#endif

#endif
