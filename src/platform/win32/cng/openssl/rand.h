#pragma once
// Bytes from the system's random number generator (CNG).

int RAND_bytes(unsigned char* buffer, int count);
