/* A shared library that is no plug-in: it exports none of the plug-in functions. */
__attribute__((visibility("default"))) int something_else(void) {
    return 1;
}
