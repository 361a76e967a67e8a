/*
 * Decides whether an ELF image is properly signed and reports a refusal as an error code. The
 * section headers are walked first and give the offsets from which later steps cut the signer's
 * certificate, its chain and the signature. The signer then passes through the chain, usage and
 * attribute checks, and its public key finally checks the signature over the image. The first
 * failing step decides the code, so reordering the steps changes what callers see.
 */
#include "foundation/codesigning_verifier/Verifier.h"

#include <elf.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "foundation/certificates/TrustStore.h"

namespace foundation::codesigning_verifier {
namespace {

constexpr std::size_t signatureSize = 256;

// A byte range in the file image, not a loaded address.
struct Section {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// An empty optional means the section was not seen, which differs from a section of size 0, as
// ".cachain" may be.
struct Sections {
    std::optional<Section> certificate, chain, signature;
};

// Copies with memcpy because a file offset need not be aligned for T. With a 100-byte image and a
// 64-byte T, offset 36 is the last that fits; at 37 only 63 bytes remain and out stays unset.
template <typename T>
bool readAt(std::string_view image, std::size_t offset, T& out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// Compares by subtraction because offset + size could wrap around 64 bits. The first test keeps
// the subtraction from wrapping: in 100 bytes, offset 90 takes size 10 but not 11.
bool inside(std::string_view image, std::uint64_t offset, std::uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
}

// The three sections, or an error code; every offset is checked against the image.
ErrorCode findSections(std::string_view image, Sections& found) {
    Elf64_Ehdr header;
    // readAt comes first so that no field of an unfilled header is read. The index test also
    // refuses a file with no section headers, since any index is >= 0.
    if (!readAt(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return ErrorCode(ErrorCode::NotElf);
    if (!inside(image, header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return ErrorCode(ErrorCode::NotElf);
    Elf64_Shdr names;
    // The result can be ignored: the whole header table lies inside the image and e_shstrndx is
    // below e_shnum.
    readAt(image, header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr), names);
    if (!inside(image, names.sh_offset, names.sh_size)) return ErrorCode(ErrorCode::NotElf);
    std::string_view nameTable = image.substr(names.sh_offset, names.sh_size);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr sh;
        readAt(image, header.e_shoff + i * sizeof(Elf64_Shdr), sh);
        // A name offset outside the table skips that section without refusing the file.
        if (sh.sh_name >= nameTable.size()) continue;
        std::string_view rest = nameTable.substr(sh.sh_name);
        // A name with no terminator ends at the end of the table, since find then gives npos.
        std::string_view name = rest.substr(0, rest.find('\0'));
        std::optional<Section>* slot = name == ".certificate" ? &found.certificate
                                       : name == ".cachain"   ? &found.chain
                                       : name == ".signature" ? &found.signature
                                                              : nullptr;
        if (slot == nullptr) continue;
        // SHT_NOBITS sections occupy no file bytes, so their offset and size describe nothing in
        // the image. Only the three wanted sections are checked here; a later one of the same name
        // replaces the earlier.
        if (sh.sh_type == SHT_NOBITS || !inside(image, sh.sh_offset, sh.sh_size)) return ErrorCode(ErrorCode::NotElf);
        *slot = Section{std::size_t(sh.sh_offset), std::size_t(sh.sh_size)};
    }
    if (!found.certificate || !found.chain || !found.signature) return ErrorCode(ErrorCode::MissingSection);
    // signatureMatches relies on this size when it clears and reads the signature bytes.
    if (found.signature->size != signatureSize) return ErrorCode(ErrorCode::BadSignatureSize);
    return ErrorCode(ErrorCode::Success);
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

// Frees the certificates together with the stack, so a certificate pushed onto it must not be
// freed elsewhere.
struct ChainDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using ChainPtr = std::unique_ptr<STACK_OF(X509), ChainDeleter>;

// The BIO reads text in place without copying, so the bytes must outlive it.
BioPtr memoryBio(std::string_view text) { return BioPtr(BIO_new_mem_buf(text.data(), int(text.size())), &BIO_free); }

// Reads every certificate of text; false when a PEM block does not parse.
bool readChain(std::string_view text, STACK_OF(X509) * out) {
    // No PEM block at all counts as an empty chain, which suits a signer issued directly by an
    // anchor.
    if (text.find("-----BEGIN") == std::string_view::npos) return true;
    BioPtr in = memoryBio(text);
    while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) sk_X509_push(out, cert);
    bool clean = sk_X509_num(out) > 0 && text.find("-----BEGIN", text.rfind("-----END")) == std::string_view::npos;
    return clean;
}

// Certificates in chain only help to build a path; trust comes from the anchors in store. The
// context borrows leaf, chain and store, so freeing it leaves them alone.
bool chainsToAnchor(X509* leaf, STACK_OF(X509) * chain, const foundation::certificates::TrustStore& store) {
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.nativeHandle(), leaf, chain) != 1) return false;
    return X509_verify_cert(ctx.get()) == 1;
}

// OpenSSL 3.0 has no code-signing purpose, and chain verification alone
// takes any certificate under an anchor as signer (a TLS server's, a CA's):
// the signer must be an end entity whose key usage includes digitalSignature
// and whose extended key usage includes codeSigning, both present.
bool isCodeSigningCertificate(X509* leaf) {
    const std::uint32_t flags = X509_get_extension_flags(leaf);
    // X509_check_ca has several nonzero results for different kinds of CA, so the test is against
    // 0, not 1.
    if ((flags & EXFLAG_INVALID) != 0 || X509_check_ca(leaf) != 0) return false;
    // The flag tests matter: OpenSSL reports all usage bits set when an extension is absent, which
    // would otherwise pass the masks.
    return (flags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) != 0 &&
           (flags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) != 0;
}

// Rebuilds the bytes that were signed by clearing the signature in a copy, then checks them
// against the signature in the untouched image. With sig.offset 4096, bytes 4096 to 4351 are
// cleared.
bool signatureMatches(std::string_view image, const Section& sig, X509* leaf) {
    std::string zeroed(image);
    std::memset(&zeroed[sig.offset], 0, sig.size);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Borrowed from leaf, so it is not freed here.
    EVP_PKEY* key = X509_get0_pubkey(leaf);
    if (!ctx || key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
    const auto* signature = reinterpret_cast<const unsigned char*>(image.data() + sig.offset);
    // Only 1 means success; a mismatch gives 0 and other errors may be negative, so a plain truth
    // test would be wrong.
    return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), signature, sig.size, reinterpret_cast<const unsigned char*>(zeroed.data()),
                            zeroed.size()) == 1;
}

}  // namespace

CodesigningException::CodesigningException(ErrorCode code, std::string what) : code_(code), what_(std::move(what)) {}

// Blank lines are skipped, and one malformed line refuses the whole text. Without a "Purpose"
// line, as in empty text, the result is false; if it is repeated, the last one decides.
bool PinningVerifier::acceptsAttributes(std::string_view lines) const {
    bool purpose = false;
    std::istringstream in{std::string(lines)};
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        auto colon = line.find(": ");
        if (colon == std::string::npos || colon == 0) return false;
        // For "Purpose: codesigning" colon is 7, so the value starts at 9 and must match exactly,
        // trailing spaces included.
        if (line.compare(0, colon, "Purpose") == 0) purpose = line.substr(colon + 2) == "codesigning";
    }
    return purpose;
}

PinningVerifier createPinningVerifier(PinningVersion version) { return PinningVerifier(version); }

CodesigningVerificationStatus verifyCodesignedImage(std::string_view image, const PinningVerifier& verifier,
                                                    const foundation::certificates::TrustStore& trustStore) {
    Sections sections;
    // Past this point all three optionals are set and their ranges lie inside the image, so they
    // are dereferenced unchecked.
    if (ErrorCode code = findSections(image, sections); code.value() != ErrorCode::Success)
        return CodesigningVerificationStatus(code);
    std::string_view certText = image.substr(sections.certificate->offset, sections.certificate->size);
    // Splits the section: attribute lines before the marker, the signer's certificate from it
    // onwards.
    auto begin = certText.find("-----BEGIN CERTIFICATE-----");
    if (begin == std::string_view::npos) return CodesigningVerificationStatus(ErrorCode(ErrorCode::BadCertificate));
    BioPtr certIn = memoryBio(certText.substr(begin));
    X509Ptr leaf(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!leaf) return CodesigningVerificationStatus(ErrorCode(ErrorCode::BadCertificate));
    ChainPtr chain(sk_X509_new_null());
    if (!chain || !readChain(image.substr(sections.chain->offset, sections.chain->size), chain.get()))
        return CodesigningVerificationStatus(ErrorCode(ErrorCode::BadChain));
    if (!chainsToAnchor(leaf.get(), chain.get(), trustStore))
        return CodesigningVerificationStatus(ErrorCode(ErrorCode::UntrustedChain));
    if (!isCodeSigningCertificate(leaf.get()))
        return CodesigningVerificationStatus(ErrorCode(ErrorCode::NotCodeSigning));
    if (!verifier.acceptsAttributes(certText.substr(0, begin)))
        return CodesigningVerificationStatus(ErrorCode(ErrorCode::AttributeRejected));
    // Copies and hashes the whole image, so it runs after the cheaper checks.
    if (!signatureMatches(image, *sections.signature, leaf.get()))
        return CodesigningVerificationStatus(ErrorCode(ErrorCode::SignatureMismatch));
    return CodesigningVerificationStatus(ErrorCode(ErrorCode::Success));
}

// Holds the whole file in memory while the image check works on views of it. An empty file that
// opens yields NotElf, not an exception.
CodesigningVerificationStatus verifyCodesignedBinary(const fl::filesystem::basic_path& path,
                                                     const PinningVerifier& verifier,
                                                     const foundation::certificates::TrustStore& trustStore) {
    std::ifstream in(fl::filesystem::detail::make_native_access_form_i18n(path), std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) throw CodesigningException(ErrorCode(ErrorCode::ReadFailed), "cannot read binary");
    if (!in.is_open()) throw CodesigningException(ErrorCode(ErrorCode::ReadFailed), "cannot open binary");
    return verifyCodesignedImage(image, verifier, trustStore);
}

}  // namespace foundation::codesigning_verifier
