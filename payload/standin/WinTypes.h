/*
 * Stand-in type header, written for the KRAVO USB drivers installer. It
 * defines the few Windows-style names that the stand-in ftd2xx.h uses.
 */
#ifndef KRAVO_STANDIN_WINTYPES_H
#define KRAVO_STANDIN_WINTYPES_H

#include <stdint.h>

typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef uint32_t ULONG;
typedef void* PVOID;
typedef void* LPVOID;

#endif
