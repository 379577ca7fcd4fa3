// A small clinic for the page tests of visits and patients: a signed-in app
// whose core lists these visits and patients and answers `visit` from them.

export const joanna = { id: 'pat-1', name: 'Joanna Pike', dob: '1961-04-02' };

// A note in review whose numbers the service flagged: 120 and 2 were never said.
export function reviewVisit(fields = {}) {
  return {
    id: 'apt-1',
    patientId: joanna.id,
    patient: joanna.name,
    status: 'review',
    note: 'BP 120/80, recheck in 2 weeks',
    transcript: 'Your pressure looks fine today. Come back in a fortnight.',
    checkNumbers: ['120', '2'],
    hasAudio: true,
    // 10:14 in New York, the harness's time zone.
    consent: { method: 'verbal', at: '2026-05-12T14:14:00Z' },
    ...fields,
  };
}

const row = (visit) => ({
  id: visit.id,
  patient: visit.patient,
  patientId: visit.patientId,
  status: visit.status,
  createdAt: visit.createdAt ?? '2026-05-12T14:00:00Z',
});

// `visits` are full visit objects; the list gets their rows.
export async function openClinic(pages, t, { visits = [], patients = [joanna], signing = false, answers = {} } = {}) {
  return pages.open(t, {
    signedIn: true,
    storage: signing ? { welcomed: '1', signing: '1' } : { welcomed: '1' },
    answers: {
      visits: visits.map(row),
      patients,
      visit: ({ id }) => structuredClone(visits.find((v) => v.id === id)),
      ...answers,
    },
  });
}

// Opens a visit from the main window's visit list, or the pop-over's Recent list.
export async function showVisit(app, visit, window = 'main') {
  const list = window === 'main' ? '.list-pane .item' : '.item';
  await app[window].locator(list, { hasText: visit.patient }).first().click();
  await app.settle();
}
