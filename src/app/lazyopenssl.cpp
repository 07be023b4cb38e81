// OpenSSL is loaded when a connection first uses TLS, not when the program starts: a command without --tls
// never pays for loading and initialising libssl and libcrypto, a large share of its start, nor does the
// window (some 2.5 ms). Each OpenSSL function the program calls is a jump through a slot; the first call
// through any slot loads libssl.so.3, fills every slot and goes on to the function asked for. The program
// and the window's module each carry their own slots.
// x86-64 only; elsewhere the program links OpenSSL directly (src/app/CMakeLists.txt).
#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <unistd.h>

// The OpenSSL functions that the program's libraries call (nm -u of the program, defined by libssl or libcrypto).
// A function missing here is simply linked from OpenSSL again, which brings its loading back at start.
#define VELMORA_OPENSSL_FUNCTIONS(X) \
    X(0, ASN1_TIME_print) \
    X(1, BIO_clear_flags) \
    X(2, BIO_ctrl) \
    X(3, BIO_free) \
    X(4, BIO_get_new_index) \
    X(5, BIO_int_ctrl) \
    X(6, BIO_meth_get_create) \
    X(7, BIO_meth_get_ctrl) \
    X(8, BIO_meth_get_destroy) \
    X(9, BIO_meth_get_puts) \
    X(10, BIO_meth_get_read) \
    X(11, BIO_meth_new) \
    X(12, BIO_meth_set_create) \
    X(13, BIO_meth_set_ctrl) \
    X(14, BIO_meth_set_destroy) \
    X(15, BIO_meth_set_puts) \
    X(16, BIO_meth_set_read) \
    X(17, BIO_meth_set_write) \
    X(18, BIO_new) \
    X(19, BIO_new_file) \
    X(20, BIO_s_mem) \
    X(21, BIO_s_socket) \
    X(22, BIO_set_flags) \
    X(23, BIO_sock_should_retry) \
    X(24, BN_bin2bn) \
    X(25, BN_free) \
    X(26, BN_to_ASN1_INTEGER) \
    X(27, ERR_clear_error) \
    X(28, ERR_error_string_n) \
    X(29, ERR_peek_last_error) \
    X(30, ERR_reason_error_string) \
    X(31, EVP_PKEY_Q_keygen) \
    X(32, EVP_PKEY_free) \
    X(33, EVP_sha256) \
    X(34, PEM_read_bio_X509) \
    X(35, PEM_write_bio_PrivateKey) \
    X(36, PEM_write_bio_X509) \
    X(37, RAND_bytes) \
    X(38, SSL_CIPHER_get_name) \
    X(39, SSL_CTX_check_private_key) \
    X(40, SSL_CTX_ctrl) \
    X(41, SSL_CTX_free) \
    X(42, SSL_CTX_new) \
    X(43, SSL_CTX_set_default_passwd_cb) \
    X(44, SSL_CTX_set_default_passwd_cb_userdata) \
    X(45, SSL_CTX_set_default_verify_paths) \
    X(46, SSL_CTX_use_PrivateKey_file) \
    X(47, SSL_CTX_use_certificate_chain_file) \
    X(48, SSL_ctrl) \
    X(49, SSL_do_handshake) \
    X(50, SSL_free) \
    X(51, SSL_get0_param) \
    X(52, SSL_get0_peer_certificate) \
    X(53, SSL_get_current_cipher) \
    X(54, SSL_get_error) \
    X(55, SSL_get_verify_result) \
    X(56, SSL_get_version) \
    X(57, SSL_has_pending) \
    X(58, SSL_new) \
    X(59, SSL_pending) \
    X(60, SSL_read) \
    X(61, SSL_set1_host) \
    X(62, SSL_set_accept_state) \
    X(63, SSL_set_bio) \
    X(64, SSL_set_connect_state) \
    X(65, SSL_set_hostflags) \
    X(66, SSL_set_options) \
    X(67, SSL_set_verify) \
    X(68, SSL_shutdown) \
    X(69, SSL_write) \
    X(70, TLS_client_method) \
    X(71, TLS_server_method) \
    X(72, X509V3_EXT_conf_nid) \
    X(73, X509V3_set_ctx) \
    X(74, X509_EXTENSION_free) \
    X(75, X509_NAME_add_entry_by_txt) \
    X(76, X509_NAME_print_ex) \
    X(77, X509_VERIFY_PARAM_set1_ip_asc) \
    X(78, X509_add_ext) \
    X(79, X509_digest) \
    X(80, X509_free) \
    X(81, X509_get0_notAfter) \
    X(82, X509_get0_notBefore) \
    X(83, X509_get_issuer_name) \
    X(84, X509_get_serialNumber) \
    X(85, X509_get_subject_name) \
    X(86, X509_getm_notAfter) \
    X(87, X509_getm_notBefore) \
    X(88, X509_gmtime_adj) \
    X(89, X509_new) \
    X(90, X509_set_issuer_name) \
    X(91, X509_set_pubkey) \
    X(92, X509_set_version) \
    X(93, X509_sign) \
    X(94, X509_verify_cert_error_string)

// Each function: hidden (bound within the program or the module that carries it), a jump through its slot, and the
// first-call entry that its slot holds until OpenSSL is loaded.
#define VELMORA_TRAMPOLINE(index, name) \
    ".globl " #name "\n.hidden " #name "\n.type " #name ", @function\n" #name ":\n" \
    "\tjmp *velmora_openssl_slots+8*" #index "(%rip)\n" \
    ".Lfirst_" #name ":\n\tmovl $" #index ", %r11d\n\tjmp velmora_openssl_first\n"
#define VELMORA_SLOT(index, name) "\t.quad .Lfirst_" #name "\n"
#define VELMORA_NAME(index, name) #name,

extern "C" {
__attribute__((visibility("hidden"))) extern void *velmora_openssl_slots[];
__attribute__((visibility("hidden"))) void velmora_openssl_resolve();
}

namespace {

const char *const functionNames[] = {VELMORA_OPENSSL_FUNCTIONS(VELMORA_NAME)};

void resolveAll()
{
    // libssl's handle finds libcrypto's functions too, as libssl depends on it.
    void *ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    for (size_t i = 0; ssl && i < sizeof functionNames / sizeof *functionNames; ++i) {
        void *function = ::dlsym(ssl, functionNames[i]);
        if (!function) {
            ssl = nullptr;
            break;
        }
        velmora_openssl_slots[i] = function;
    }
    if (!ssl) {
        // A package dependency that is missing or broken: nothing sensible can go on.
        std::fprintf(stderr, "velmora: cannot load OpenSSL: %s\n", ::dlerror());
        ::_exit(1);
    }
}

} // namespace

void velmora_openssl_resolve()
{
    static std::once_flag once;
    std::call_once(once, resolveAll);
}

// The first call through any slot: keep the arguments (integer and vector registers, and %al for a
// variadic call), load OpenSSL, then jump to the function asked for (its index in %r11) with them intact.
asm(".text\n"
    "velmora_openssl_first:\n"
    "\tpush %rdi\n\tpush %rsi\n\tpush %rdx\n\tpush %rcx\n\tpush %r8\n\tpush %r9\n\tpush %rax\n\tpush %r11\n"
    "\tsub $136, %rsp\n"
    "\tmovdqu %xmm0, 0(%rsp)\n\tmovdqu %xmm1, 16(%rsp)\n\tmovdqu %xmm2, 32(%rsp)\n\tmovdqu %xmm3, 48(%rsp)\n"
    "\tmovdqu %xmm4, 64(%rsp)\n\tmovdqu %xmm5, 80(%rsp)\n\tmovdqu %xmm6, 96(%rsp)\n\tmovdqu %xmm7, 112(%rsp)\n"
    "\tcall velmora_openssl_resolve\n"
    "\tmovdqu 0(%rsp), %xmm0\n\tmovdqu 16(%rsp), %xmm1\n\tmovdqu 32(%rsp), %xmm2\n\tmovdqu 48(%rsp), %xmm3\n"
    "\tmovdqu 64(%rsp), %xmm4\n\tmovdqu 80(%rsp), %xmm5\n\tmovdqu 96(%rsp), %xmm6\n\tmovdqu 112(%rsp), %xmm7\n"
    "\tadd $136, %rsp\n"
    "\tpop %r11\n\tpop %rax\n\tpop %r9\n\tpop %r8\n\tpop %rcx\n\tpop %rdx\n\tpop %rsi\n\tpop %rdi\n"
    "\tleaq velmora_openssl_slots(%rip), %r10\n"
    "\tjmp *(%r10,%r11,8)\n"
    VELMORA_OPENSSL_FUNCTIONS(VELMORA_TRAMPOLINE)
    ".data\n.balign 8\n.globl velmora_openssl_slots\n.hidden velmora_openssl_slots\nvelmora_openssl_slots:\n"
    VELMORA_OPENSSL_FUNCTIONS(VELMORA_SLOT)
    ".text\n");
