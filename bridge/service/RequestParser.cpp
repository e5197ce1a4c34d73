/*
 * Turns HTTP requests and WebSocket message texts into ParsedRequest values. parse dispatches on
 * the method: GET queries and message texts go through parseQuery, and POST form bodies go through
 * Poco's HTMLForm. Every rejection returns a default-constructed ParsedRequest instead of
 * throwing. Results keep the raw text, and GET and POST results also keep the path without its
 * leading slash.
 */
#include "RequestParser.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Inkora::capturo {

namespace {

// Only the media type before any ';' counts, trimmed and lowercased, so "Multipart/Form-Data;
// boundary=x" matches.
bool isFormContentType(const std::string& contentType) {
  const std::string mediaType = Poco::toLower(Poco::trim(contentType.substr(0, contentType.find(';'))));
  return mediaType == "application/x-www-form-urlencoded" || mediaType == "multipart/form-data";
}

} // namespace

ParsedRequest RequestParser::parseQuery(const std::string& text) {
  ParsedRequest result;
  size_t start = 0;
  // Splits at each '&', and the last piece runs to the end of the text. An empty text gives one
  // empty piece and is therefore invalid, so a GET for "/x?" fails.
  for (;;) {
    const size_t end = text.find('&', start);
    const std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string decoded;
    try {
      Poco::URI::decode(piece, decoded);
    } catch (const Poco::Exception&) {
      return ParsedRequest{};
    }
    // The piece is decoded before the '=' is looked for, so "b=x%3D" yields name "b" and value
    // "x=". "a=" has a '=' but only 2 characters, so it is rejected.
    const size_t equals = decoded.find('=');
    if (decoded.size() < 3 || equals == std::string::npos)
      return ParsedRequest{};
    result.parameters.emplace_back(decoded.substr(0, equals), decoded.substr(equals + 1));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  // valid and text are set only after every piece has passed; any failure above returns an
  // untouched default.
  result.valid = true;
  result.text = text;
  return result;
}

ParsedRequest RequestParser::parseMessage(const std::string& text) {
  ParsedRequest result = parseQuery(text);
  // Set again because parseQuery leaves text empty when it fails. The default page applies to
  // invalid results too, and the first "page" parameter wins.
  result.text = text;
  result.page = "inkora.js";
  for (const auto& [name, value] : result.parameters) {
    if (name == "page") {
      result.page = value;
      break;
    }
  }
  return result;
}

ParsedRequest RequestParser::parse(const Poco::Net::HTTPRequest& request, std::istream& body) {
  const std::string& uri = request.getURI();
  const std::string& method = request.getMethod();
  if (uri.empty() || uri[0] != '/')
    return ParsedRequest{};
  if (method == Poco::Net::HTTPRequest::HTTP_POST) {
    // A POST with a query is rejected outright, so its parameters can come only from a form body.
    if (uri.find('?', 1) != std::string::npos)
      return ParsedRequest{};
    ParsedRequest result;
    result.valid = true;
    result.path = uri.substr(1);
    result.text = uri;
    // Without a form content type the body is not read and parameters stay empty.
    if (request.has("Content-Type") && isFormContentType(request.getContentType())) {
      try {
        Poco::Net::HTMLForm form;
        form.setFieldLimit(MaxFormFields);
        form.setValueLengthLimit(MaxFormValueLength);
        form.load(request, body);
        for (const auto& field : form)
          result.parameters.emplace_back(field.first, field.second);
      } catch (const std::exception&) { // malformed or oversized form
        return ParsedRequest{};
      }
    }
    return result;
  }
  if (method == Poco::Net::HTTPRequest::HTTP_GET) {
    const size_t question = uri.find('?');
    if (question == std::string::npos) {
      ParsedRequest result;
      result.valid = true;
      result.path = uri.substr(1);
      result.text = uri;
      return result;
    }
    ParsedRequest result = parseQuery(uri.substr(question + 1));
    if (!result.valid)
      return ParsedRequest{};
    // For "/a/b?x=1", question is 4 and the path is "a/b".
    result.path = uri.substr(1, question - 1);
    result.text = uri;
    return result;
  }
  // An OPTIONS request is valid for any URI starting with '/'; its path and parameters stay empty.
  if (method == Poco::Net::HTTPRequest::HTTP_OPTIONS) {
    ParsedRequest result;
    result.valid = true;
    result.text = uri;
    return result;
  }
  return ParsedRequest{};
}

} // namespace Inkora::capturo
