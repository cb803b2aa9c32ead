/* Built and run by scripts/wine-run under wine: binds a UDP socket to
 * 127.0.0.1:PORT (the socket is made by the wineserver, in the wineserver's
 * network namespace), says "bound" on standard output and keeps the socket until
 * its standard input ends. Loopback only: nothing is sent. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return 1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((unsigned short)atoi(argv[1]));
    if (bind(s, (struct sockaddr*)&a, sizeof a) != 0) {
        printf("bind failed %d\n", WSAGetLastError());
        return 1;
    }
    printf("bound\n");
    fflush(stdout);
    while (getchar() != EOF) {
    }
    closesocket(s);
    WSACleanup();
    return 0;
}
