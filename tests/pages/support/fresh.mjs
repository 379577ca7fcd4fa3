// Whether a window's document reads exactly as one built fresh from the same
// state: the reconciler's promise, checked at one moment of a test.
export function drawnAsFresh(page) {
  return page.evaluate(async () => {
    const { scene } = await import('/runtime.js');
    const { Sketch, build, kidsOf } = await import('/reconcile.js');
    // A row's sketch is memoised across redraws: the fresh build is of a copy.
    const copy = (kid) => (kid instanceof Sketch ? new Sketch(kid.tag, kid.props, kid.kids.map(copy)) : kid);
    const read = (node) => {
      if (node.nodeType === Node.TEXT_NODE) return JSON.stringify(node.data);
      if (node.nodeType !== Node.ELEMENT_NODE) return '';
      const attrs = [...node.attributes]
        .filter((a) => a.name !== 'autofocus' && !(node.parentElement?.id === 'micCheck' && a.name === 'style'))
        .map((a) => `${a.name}=${JSON.stringify(a.value)}`)
        .sort();
      if (node.tagName === 'TEXTAREA' || node.tagName === 'INPUT') attrs.push(`:value=${JSON.stringify(node.value)}`);
      if (node.tagName === 'INPUT') attrs.push(`:checked=${node.checked}`);
      return `<${node.tagName} ${attrs.join(' ')}>${[...node.childNodes].map(read).join('')}</${node.tagName}>`;
    };
    return [...scene()].every(([container, content]) => {
      const fresh = container.cloneNode(false);
      for (const kid of kidsOf([content])) if (kid !== null) fresh.appendChild(build(copy(kid)));
      return read(container) === read(fresh);
    });
  });
}
