// The element and attribute records of the XML reader: their texts and
// subtrees, and the cursor walks over children and attributes.
#include "bulk/kaxml.h"

namespace {

// A node holds as many children as the file gives it: the arrays double.
constexpr size_t kXmlArrayStep = 0;

}  // namespace

KaXmlAttribute::~KaXmlAttribute() = default;

KaXmlNode::KaXmlNode(KaXmlNode* parent) noexcept
    : parent(parent), attributes(kXmlArrayStep, KaArray::ownsElements), children(kXmlArrayStep, KaArray::ownsElements)
{}

KaXmlNode::~KaXmlNode() = default;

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
