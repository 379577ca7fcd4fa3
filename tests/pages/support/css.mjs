// Small readers of our own style sheets: enough CSS to find declarations,
// custom properties and url() references, not a general parser.

// The CSS named colours, plus the system colours a sheet could also use
// to paint something the tokens never chose.
const namedColours = new Set(
  `
  aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue
  blueviolet brown burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk
  crimson cyan darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki
  darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen
  darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue
  dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro ghostwhite
  gold goldenrod gray green greenyellow grey honeydew hotpink indianred indigo ivory khaki
  lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan
  lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen
  lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime limegreen linen
  magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple mediumseagreen
  mediumslateblue mediumspringgreen mediumturquoise mediumvioletred midnightblue mintcream
  mistyrose moccasin navajowhite navy oldlace olive olivedrab orange orangered orchid
  palegoldenrod palegreen paleturquoise palevioletred papayawhip peachpuff peru pink plum
  powderblue purple rebeccapurple red rosybrown royalblue saddlebrown salmon sandybrown
  seagreen seashell sienna silver skyblue slateblue slategray slategrey snow springgreen
  steelblue tan teal thistle tomato turquoise violet wheat white whitesmoke yellow yellowgreen
  accentcolor accentcolortext activetext buttonborder buttonface buttontext canvas canvastext
  field fieldtext graytext highlight highlighttext linktext mark marktext selecteditem
  selecteditemtext visitedtext
`
    .trim()
    .split(/\s+/),
);

const colourFunction = /(?<![\w-])(rgba?|hsla?|hwb|lab|lch|oklab|oklch|color|light-dark)\(/i;
const hexColour = /#[0-9a-f]{3,8}(?![\w-])/i;

function stripComments(css) {
  return css.replace(/\/\*[\s\S]*?\*\//g, ' ');
}

// Every declaration of the sheet as { property, value }, from the innermost
// blocks, so selectors (#patient, #nav) and at-rule preludes are never read
// as values.
export function declarations(css) {
  const found = [];
  for (const [, body] of stripComments(css).matchAll(/\{([^{}]*)\}/g)) {
    for (const part of body.split(';')) {
      const colon = part.indexOf(':');
      if (colon < 0) continue;
      found.push({ property: part.slice(0, colon).trim(), value: part.slice(colon + 1).trim() });
    }
  }
  return found;
}

// The declarations whose value holds a colour the tokens did not give:
// a hex value, a colour function, or a named colour. var() references and
// the keywords transparent and currentcolor are allowed.
export function rawColours(css) {
  return declarations(css).filter(({ value }) => {
    const bare = value.replace(/var\(\s*--[\w-]+\s*\)/g, ' ');
    if (hexColour.test(bare) || colourFunction.test(bare)) return true;
    const words = bare.toLowerCase().match(/(?<![\w-])[a-z]+(?![\w-])/g) ?? [];
    return words.some((word) => namedColours.has(word));
  });
}

// Custom properties set anywhere in the sheet, and those it reads.
export function customPropertiesSet(css) {
  return new Set(
    declarations(css)
      .map((d) => d.property)
      .filter((p) => p.startsWith('--')),
  );
}

export function customPropertiesRead(css) {
  return new Set([...stripComments(css).matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]));
}

// The targets of every url() in the sheet.
export function urls(css) {
  return [...stripComments(css).matchAll(/url\(\s*(["']?)([^"')]+)\1\s*\)/g)].map((m) => m[2]);
}
