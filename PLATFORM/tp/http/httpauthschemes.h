// Internal to tp/http: the authentication schemes behind IAuthenticator::GetAuthenticatorFromScheme
// (defined beside this header), one file each, and the Base64 their header values share (with
// Basic). Same threads as IAuthenticator.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tp/http/httpauth.h"

std::unique_ptr<IAuthenticator> MakeBasicAuthenticator();
std::unique_ptr<IAuthenticator> MakeDigestAuthenticator();
std::unique_ptr<IAuthenticator> MakeNtlmAuthenticator();

std::string AuthBase64(std::string_view bytes);
