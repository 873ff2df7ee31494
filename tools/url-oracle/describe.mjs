// What Node's WHATWG URL makes of an input: the parts that the launcher's
// parser reports, in the form that tests/url/url_probe prints.

export function describe(input, base) {
  let url;
  try {
    url = base === null || base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return { failure: true };
  }
  const href = url.href;
  // Node's getters cannot tell a missing host, query or fragment from an
  // empty one; the serialisation can.
  const afterScheme = href.slice(url.protocol.length);
  const beforeFragment = href.split('#')[0];
  const queryStart = beforeFragment.indexOf('?');
  const fragmentStart = href.indexOf('#');
  return {
    href,
    origin: url.origin,
    username: url.username,
    password: url.password === '' ? null : url.password,
    host: afterScheme.startsWith('//') ? url.hostname : null,
    port: url.port === '' ? null : Number(url.port),
    pathname: url.pathname,
    query: queryStart < 0 ? null : beforeFragment.slice(queryStart + 1),
    fragment: fragmentStart < 0 ? null : href.slice(fragmentStart + 1),
  };
}

export const fields = ['href', 'origin', 'username', 'password', 'host', 'port', 'pathname', 'query', 'fragment'];
