/*
 * Looks up parts of an object model by exact, case-sensitive name, scanning in list order, so the
 * first of two equal names wins; unknown names give null or -1.
 */
#include "Platform/ObjectModel.h"

const AttributeDescription* EntityDescription::attribute(const QString& attributeName) const
{
    for (const auto& a : attributes) {
        if (a.name == attributeName)
            return &a;
    }
    return nullptr;
}

const RelationshipDescription* EntityDescription::relationship(const QString& relationshipName) const
{
    for (const auto& r : relationships) {
        if (r.name == relationshipName)
            return &r;
    }
    return nullptr;
}

int EntityDescription::attributeIndex(const QString& attributeName) const
{
    for (int i = 0; i < attributes.size(); ++i) {
        if (attributes[i].name == attributeName)
            return i;
    }
    return -1;
}

ObjectModel::ObjectModel(QList<EntityDescription> entities, int versionNumber)
    : m_entities(std::move(entities))
    , m_versionNumber(versionNumber)
{
}

// The pointer refers into the model's own list, so it is valid only while the model lives; callers
// must keep their ObjectModelPtr.
const EntityDescription* ObjectModel::entity(const QString& entityName) const
{
    for (const auto& e : m_entities) {
        if (e.name == entityName)
            return &e;
    }
    return nullptr;
}
