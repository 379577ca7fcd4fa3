// The service's web site and the support address, as the build was
// configured (TALLOWMERE_WEB_HOST, TALLOWMERE_SUPPORT_EMAIL). The build writes
// the values over the two placeholders when it embeds the pages, so the pages
// and the core never disagree and a new configure needs no edit here.

// The site's base address, without a trailing "/": links are SITE + "/privacy".
export const SITE = '@TALLOWMERE_WEB_HOST@';
export const SUPPORT_EMAIL = '@TALLOWMERE_SUPPORT_EMAIL@';
