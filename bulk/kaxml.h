// The reader of bulk description files: a UTF-8 XML document becomes a tree
// of element nodes with their attributes and text. The bulk file reader reads
// a data file's column description with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/kaarray.h"
#include "foundation/kaobject.h"
#include "foundation/ramptr.h"

// Deepest element nesting a document may have; the parse recurses once per
// level, so a hostile file must not choose the stack depth.
constexpr uint32_t KA_XML_MAX_DEPTH = 256;
// Largest description file read; the file is read into memory whole.
constexpr uint64_t KA_XML_MAX_FILE_SIZE = 16u * 1024u * 1024u;

// An attribute of an element; its texts are its own.
struct KaXmlAttribute : KaObject {
    KaXmlAttribute() noexcept = default;
    ~KaXmlAttribute() override;
    KaXmlAttribute(const KaXmlAttribute&) = delete;
    KaXmlAttribute& operator=(const KaXmlAttribute&) = delete;

    RamPtr<uint16_t> prefix;
    uint64_t prefixLength = 0;
    RamPtr<uint16_t> name;
    uint64_t nameLength = 0;
    RamPtr<uint16_t> value;
    uint64_t valueLength = 0;
    int64_t position = 0;
};

// An element: its texts, its attributes and its child elements are its own,
// so a subtree goes with the node at its top.
struct KaXmlNode : KaObject {
    explicit KaXmlNode(KaXmlNode* parent) noexcept;
    ~KaXmlNode() override;
    KaXmlNode(const KaXmlNode&) = delete;
    KaXmlNode& operator=(const KaXmlNode&) = delete;

    KaXmlNode* parent;
    RamPtr<uint16_t> name;
    uint64_t nameLength = 0;
    RamPtr<uint16_t> prefix;
    uint64_t prefixLength = 0;
    RamPtr<uint16_t> text;
    uint64_t textLength = 0;
    KaArray attributes;  // KaXmlAttribute, in document order
    KaArray children;    // KaXmlNode, in document order
    int64_t position = 0;

    KaXmlNode* firstChild(uint64_t& cursor) const noexcept;
    KaXmlNode* nextChild(uint64_t& cursor) const noexcept;
    KaXmlAttribute* firstAttribute(uint64_t& cursor) const noexcept;
    KaXmlAttribute* nextAttribute(uint64_t& cursor) const noexcept;
};

// A document or a subtree with one owner.
using KaXmlNodePtr = std::unique_ptr<KaXmlNode>;

// 0: *root holds the document element; 1: a diagnostic was posted and *root
// is unchanged.
[[nodiscard]] int32_t xmlParseFile(KaXmlNodePtr* root, const uint16_t* path) noexcept;
[[nodiscard]] int32_t xmlParseFileA(KaXmlNodePtr* root, const char* path, uint64_t codePage) noexcept;
// The document in memory; xmlParseFile reads the file and calls this.
[[nodiscard]] int32_t xmlParseBuffer(KaXmlNodePtr* root, const char* bytes, uint64_t length) noexcept;
