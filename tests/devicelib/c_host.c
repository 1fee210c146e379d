/* A plain C host: compiles against qv4device.h and links libqv4device.so,
 * then runs the calls that need no register. Exit status 0 when all hold. */
#include <stdio.h>
#include <string.h>

#include "devicelib/qv4device.h"

/* The library's true/false results are read as C bool; this stops the build where bool is not one
   byte. */
_Static_assert(sizeof(bool) == 1, "bool is one byte");

/* Counts failed checks; main's exit status depends only on whether it stays zero. */
static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* A null result counts as a mismatch, so strcmp is never handed null. */
static int same(const char *got, const char *want) { return got != NULL && strcmp(got, want) == 0; }

int main(void) {
    char reply[64];
    /* Cleared so the later check can tell that __Execute wrote nothing into reply. */
    memset(reply, 0, sizeof reply);

    __DllFromCreate();
    /* The port path does not exist, so the controller never opens and no register is needed. */
    __Config(100, 0, 9600, 0, "/dev/torvaej-no-such-port", "");
    check(__Count() == 62, "__Count is 62");
    check(same(__Items(0), "1\t48\t01\tHead message set"), "__Items(0)");
    check(same(__Items(61), "63\t1\t02\tsend check"), "__Items(61)");
    /* Valid indexes are 0 to 61; 62 and -1 fall outside and give null. */
    check(__Items(62) == NULL, "__Items(62) is null");
    check(__Items(-1) == NULL, "__Items(-1) is null");
    check(__Execute(17, 0, "", reply) == -2, "__Execute while closed is -2");
    check(reply[0] == 0, "nothing copied without a reply");
    __Open();
    check(!__Active(), "a missing port leaves the controller closed");
    check(!__ReadRcptbyNOEx("1", "2", "never.bin", NULL, 1, 0, 0), "a read while closed is false");
    check(!__DownloadCheckResult("never.crd"), "__DownloadCheckResult is false");
    /* The open failure is reported on standard error: catch it in a file. */
    if (freopen("c_host_stderr.txt", "w", stderr) == NULL) return 2;
    check(!__Testcommunication(), "the test of a missing port is false");
    /* Flushed so the message is in the file before it is read back. */
    fflush(stderr);
    {
        char message[128] = {0};
        FILE *in = fopen("c_host_stderr.txt", "r");
        if (in != NULL) {
            /* At most 127 bytes are read, so message always keeps room for its terminating zero. */
            size_t n = fread(message, 1, sizeof message - 1, in);
            message[n] = 0;
            fclose(in);
        }
        check(same(message, "Error opening /dev/torvaej-no-such-port!\nplease select other ports.\n"),
              "the open failure text on standard error");
    }
    check(__TransTaxOfFMHexToTxt(5, 6) == 0, "__TransTaxOfFMHexToTxt is 0");
    __SetIdleCallback(NULL);
    __DllFromDestroy();
    /* 0 only when no check failed. */
    return failures == 0 ? 0 : 1;
}
