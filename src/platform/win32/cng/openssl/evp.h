#pragma once
// The Windows build's SHA-256 is the system's (CNG), behind the few digest
// calls of the library the Linux build links, so the code that hashes is the
// same on both systems.

#include <cstddef>

#define EVP_MAX_MD_SIZE 64

struct evp_md_st;
typedef struct evp_md_st EVP_MD;
struct evp_md_ctx_st;
typedef struct evp_md_ctx_st EVP_MD_CTX;
struct engine_st;
typedef struct engine_st ENGINE;

const EVP_MD* EVP_sha256();
EVP_MD_CTX* EVP_MD_CTX_new();
void EVP_MD_CTX_free(EVP_MD_CTX* context);
int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine);
int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, std::size_t count);
int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* length);
int EVP_Digest(const void* data, std::size_t count, unsigned char* digest, unsigned int* length, const EVP_MD* type,
               ENGINE* engine);
