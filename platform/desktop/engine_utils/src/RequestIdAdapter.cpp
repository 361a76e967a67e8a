/*
 * Registers the request identifier for Boost.Serialization with the archive types included here;
 * the export macro needs those headers before it.
 */
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include "cmddistributor/RequestIdAdapter.h"

BOOST_CLASS_EXPORT_IMPLEMENT(cmddistributor::RequestIdAdapter)
