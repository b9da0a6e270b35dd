// The element and attribute records of the XML reader: their texts and
// subtrees, and the cursor walks over children and attributes.
#include "bulk/kaxml.h"
#include "foundation/ram.h"

namespace {

// A node holds as many children as the file gives it: the arrays double.
constexpr size_t kXmlArrayStep = 0;

// The records' texts: plain fields their readers take as they are, each
// released with the record that holds it.
void freeText(uint16_t* text) noexcept
{
    if (text != nullptr)
        ramFreeBlock(text);
}

}  // namespace

KaXmlAttribute::~KaXmlAttribute()
{
    freeText(prefix);
    freeText(name);
    freeText(value);
}

KaXmlNode::KaXmlNode(KaXmlNode* parent) noexcept
    : parent(parent), attributes(kXmlArrayStep, KaArray::ownsElements), children(kXmlArrayStep, KaArray::ownsElements)
{}

KaXmlNode::~KaXmlNode()
{
    freeText(prefix);
    freeText(name);
    freeText(text);
}

KaXmlNode* KaXmlNode::firstChild(uint64_t& cursor) const noexcept
{
    cursor = 0;
    return nextChild(cursor);
}

KaXmlNode* KaXmlNode::nextChild(uint64_t& cursor) const noexcept
{
    if (cursor >= children.count)
        return nullptr;
    return static_cast<KaXmlNode*>(children.at(cursor++));
}

KaXmlAttribute* KaXmlNode::firstAttribute(uint64_t& cursor) const noexcept
{
    cursor = 0;
    return nextAttribute(cursor);
}

KaXmlAttribute* KaXmlNode::nextAttribute(uint64_t& cursor) const noexcept
{
    if (cursor >= attributes.count)
        return nullptr;
    return static_cast<KaXmlAttribute*>(attributes.at(cursor++));
}
